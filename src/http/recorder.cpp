/*
 * Collects a handler's status, header and body in memory. write, sendFile and flush go through
 * writeHeader(200), which does nothing once a status is fixed.
 */
#include "http/recorder.h"

#include <unistd.h>

#include <cerrno>

namespace quarlo::http {

void ResponseRecorder::writeHeader(int status) {
  if (status_ != 0 || status < 200 || status > 999) return;
  status_ = status;
  // A copy, so later changes to header_ do not show in sentHeader().
  sent_ = header_;
}

util::Result<size_t> ResponseRecorder::write(std::string_view data) {
  writeHeader(200);
  body_.append(data);
  return data.size();
}

util::Result<uint64_t> ResponseRecorder::sendFile(int fd, uint64_t offset, uint64_t length) {
  writeHeader(200);
  uint64_t done = 0;
  char buf[64 * 1024];
  while (done < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, length - done));
    ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::Error::FromErrno(errno, "sendfile"));
    }
    // Without this return, done would stop growing at end of file and the loop would never end.
    if (n == 0) return util::Fail(util::Error("sendfile: file ended before the requested length"));
    body_.append(buf, static_cast<size_t>(n));
    done += static_cast<uint64_t>(n);
  }
  return done;
}

util::Status ResponseRecorder::flush() {
  writeHeader(200);
  ++flushes_;
  return {};
}

}  // namespace quarlo::http
