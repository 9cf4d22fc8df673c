// quarlo: an S3-compatible object storage server.
#include <cstdio>

int main() {
  std::fputs("quarlo: not yet serving\n", stderr);
  return 1;
}
