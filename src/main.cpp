// quarlo: an S3-compatible object storage server. See cli/run.h.
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quarlo::cli::run(args);
}
