/*
 * Silences standard output for a run while keeping a stream to the user's real output. When the
 * console writes the process's stdout, the constructor points descriptor 1 at /dev/null and wraps
 * a duplicate of the original descriptor in an FdOutBuf stream. Otherwise, or if that setup fails,
 * it only diverts the console to a NullBuf stream. leave() undoes this once, and the destructor
 * calls it.
 */
#include "app/run/quiet_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

namespace vantrel {

namespace {

// Buffered output to a file descriptor.
class FdOutBuf : public std::streambuf {
 public:
  explicit FdOutBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof(buf_)); }
  ~FdOutBuf() override { sync(); }

 protected:
  int overflow(int ch) override {
    // Flushing first empties the whole buffer, so the pending character always fits; if the write
    // fails, the result is eof.
    if (sync() != 0) return traits_type::eof();
    if (ch != traits_type::eof()) {
      *pptr() = static_cast<char>(ch);
      pbump(1);
    }
    return ch == traits_type::eof() ? 0 : ch;
  }
  int sync() override {
    const char* p = pbase();
    while (p < pptr()) {
      // write may accept only part of the range, so the loop advances p by n until the buffer is
      // drained.
      ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n <= 0) {
        setp(buf_, buf_ + sizeof(buf_));
        return -1;
      }
      p += n;
    }
    setp(buf_, buf_ + sizeof(buf_));
    return 0;
  }

 private:
  int fd_;
  char buf_[8192];
};

class NullBuf : public std::streambuf {
 protected:
  int overflow(int ch) override { return ch == traits_type::eof() ? 0 : ch; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

struct QuietMode::State {
  bool active = false;
  int saved_fd = -1;  // the original descriptor 1, when redirected
  std::unique_ptr<FdOutBuf> real_buf;
  std::unique_ptr<std::ostream> real_stream;
  NullBuf null_buf;
  std::ostream null_stream{&null_buf};
};

QuietMode::QuietMode(Console& console) : console_(console), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.active = true;
  if (!console_.writes_process_stdout()) {
    console_.divert(s.null_stream, console_.out());
    return;
  }
  std::cout.flush();
  std::fflush(stdout);
  s.saved_fd = ::dup(STDOUT_FILENO);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (s.saved_fd < 0 || devnull < 0) {
    if (devnull >= 0) ::close(devnull);
    if (s.saved_fd >= 0) ::close(s.saved_fd);
    // Without a null device, silence our own output only.
    s.saved_fd = -1;
    console_.divert(s.null_stream, console_.out());
    return;
  }
  ::fcntl(s.saved_fd, F_SETFD, FD_CLOEXEC);
  ::dup2(devnull, STDOUT_FILENO);
  ::close(devnull);
  s.real_buf = std::make_unique<FdOutBuf>(s.saved_fd);
  s.real_stream = std::make_unique<std::ostream>(s.real_buf.get());
  // std::cout now writes to the null device; the saved descriptor is the user's.
  console_.divert(console_.out(), *s.real_stream);
}

QuietMode::~QuietMode() { leave(); }

void QuietMode::leave() {
  State& s = *state_;
  if (!s.active) return;
  s.active = false;
  if (s.saved_fd >= 0) {
    // Flushing before dup2 sends text still held by std::cout and stdio to the null device rather
    // than to the restored output, and sends real_stream's buffer to the saved descriptor before
    // that descriptor is closed.
    std::cout.flush();
    std::fflush(stdout);
    s.real_stream->flush();
    ::dup2(s.saved_fd, STDOUT_FILENO);
    ::close(s.saved_fd);
    s.saved_fd = -1;
  }
  console_.restore();
  s.real_stream.reset();
  s.real_buf.reset();
}

}  // namespace vantrel
