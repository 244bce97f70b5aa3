/*
 * Silences normal console output while keeping a stream to the real standard output for progress
 * lines. If callers set their own console stream, it is swapped for a null stream. Otherwise
 * descriptor 1 is duplicated and pointed at /dev/null, and the copy is wrapped in an ostream. Both
 * calls share one QuietState, and each does nothing when that state is already set.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <streambuf>

#include "app/core/console.h"
#include "app/core/context.h"

namespace vantrel {

namespace {

// Buffered output to a file descriptor.
class FdOutBuf : public std::streambuf {
 public:
  // The put area covers the whole buffer, so overflow runs only once 8192 bytes are pending.
  explicit FdOutBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof(buf_)); }
  ~FdOutBuf() override { sync(); }

 protected:
  int overflow(int ch) override {
    if (sync() != 0) return traits_type::eof();
    if (ch != traits_type::eof()) {
      *pptr() = static_cast<char>(ch);
      pbump(1);
    }
    // Returning eof for a real character would signal failure, so the character is returned; a
    // bare flush request yields 0.
    return ch == traits_type::eof() ? 0 : ch;
  }
  // Writes the pending bytes, resuming after partial writes; a failed or zero-length write drops
  // the rest and returns -1, and the buffer is emptied either way.
  int sync() override {
    const char* p = pbase();
    while (p < pptr()) {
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
  // Reports every byte as written, so the null stream never enters a failed state.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct QuietState {
  bool active = false;
  bool fd_level = false;
  // Copy of the original descriptor 1, open only while fd_level is set.
  int saved_fd = -1;
  std::unique_ptr<FdOutBuf> real_buf;
  std::unique_ptr<std::ostream> real_stream;
  std::ostream* saved_out = nullptr;
  std::ostream* saved_err = nullptr;
  NullBuf null_buf;
  std::ostream null_stream{&null_buf};
};

QuietState& state() {
  static QuietState s;
  return s;
}

}  // namespace

// Defined in console.cpp.
std::ostream* console_out_override();
std::ostream* console_err_override();

std::ostream& startup_stdout() {
  QuietState& s = state();
  if (s.active) return s.fd_level ? *s.real_stream : *s.saved_out;
  return out();
}

void enter_quiet_mode() {
  QuietState& s = state();
  if (s.active) return;
  s.saved_out = console_out_override();
  s.saved_err = console_err_override();
  if (s.saved_out) {
    // In-process callers supplied their own stream: swap it for a null sink.
    set_console_streams(&s.null_stream, s.saved_err);
    _ctx._real_stdout = s.saved_out;
    s.fd_level = false;
  } else {
    // Both the C++ and the C buffers are flushed before descriptor 1 is redirected, so earlier
    // output still reaches the console.
    std::cout.flush();
    std::fflush(stdout);
    s.saved_fd = ::dup(STDOUT_FILENO);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If either descriptor cannot be opened, quiet mode still becomes active, but descriptor 1 is
    // left alone and the real stream is std::cout.
    if (s.saved_fd < 0 || devnull < 0) {
      if (devnull >= 0) ::close(devnull);
      if (s.saved_fd >= 0) ::close(s.saved_fd);
      // Without a null device, fall back to a null stream for our own output.
      s.saved_fd = -1;
      set_console_streams(&s.null_stream, s.saved_err);
      _ctx._real_stdout = &std::cout;
      s.saved_out = &std::cout;
      s.fd_level = false;
      s.active = true;
      return;
    }
    ::fcntl(s.saved_fd, F_SETFD, FD_CLOEXEC);
    ::dup2(devnull, STDOUT_FILENO);
    ::close(devnull);
    // This stream writes to the saved copy, which still refers to the original console.
    s.real_buf = std::make_unique<FdOutBuf>(s.saved_fd);
    s.real_stream = std::make_unique<std::ostream>(s.real_buf.get());
    _ctx._real_stdout = s.real_stream.get();
    s.fd_level = true;
  }
  s.active = true;
}

void leave_quiet_mode() {
  QuietState& s = state();
  if (!s.active) return;
  // Pending output is flushed, to /dev/null or to the saved copy, before descriptor 1 is restored
  // from the copy and the copy is closed.
  if (s.fd_level) {
    std::cout.flush();
    std::fflush(stdout);
    s.real_stream->flush();
    ::dup2(s.saved_fd, STDOUT_FILENO);
    ::close(s.saved_fd);
    s.saved_fd = -1;
    s.real_stream.reset();
    s.real_buf.reset();
    _ctx._real_stdout = &std::cout;
  } else {
    // saved_out equal to std::cout marks the fallback path, where no override existed, so the
    // override is cleared rather than set to std::cout.
    set_console_streams(s.saved_out == &std::cout ? nullptr : s.saved_out, s.saved_err);
    _ctx._real_stdout = s.saved_out;
  }
  s.active = false;
}

}  // namespace vantrel
