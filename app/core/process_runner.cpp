#include "app/core/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "app/core/interrupt.h"

extern char** environ;

namespace vantrel {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Outcome = ProcessResult::Outcome;

// SIGINT may be handled on another thread, leaving our poll() uninterrupted,
// so waits are sliced to notice the CTRL+C flag promptly.
constexpr int kWaitSliceMs = 50;
constexpr std::size_t kReadChunk = 64 * 1024;
// Search path used when PATH is not set at all.
constexpr std::string_view kDefaultPath = "/usr/bin:/bin";

std::string errno_text(int err) { return std::generic_category().message(err); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Linux releases the descriptor even when close() reports EINTR: no retry.
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Returns 0 or an errno value.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return 0;
}

// The child replaces descriptors 0-2; keep the ones it duplicates from above
// that range so that no dup2() overwrites the source of a later one.
int lift_above_stdio(Fd& fd) {
  if (fd.get() > 2) return 0;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  fd = Fd(moved);
  return 0;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_on_path(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const char* env_path = std::getenv("PATH");
  std::string_view search = env_path ? std::string_view(env_path) : kDefaultPath;
  while (!search.empty()) {
    std::size_t colon = search.find(':');
    std::string_view dir = search.substr(0, colon);
    search = colon == std::string_view::npos ? std::string_view() : search.substr(colon + 1);
    // An empty entry would traditionally mean the current directory; running
    // whatever happens to lie in the working directory is not wanted.
    if (dir.empty()) continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The inherited environment with extra entries added or replacing same-named
// ones; for a name given twice in extra, the last value wins.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  auto in_extra = [&](std::string_view name) {
    return std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!in_extra(text.substr(0, text.find('=')))) env.emplace_back(text);
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    bool repeated_later = std::any_of(extra.begin() + static_cast<std::ptrdiff_t>(i) + 1, extra.end(),
                                      [&](const auto& kv) { return kv.first == extra[i].first; });
    if (!repeated_later) env.push_back(extra[i].first + "=" + extra[i].second);
  }
  return env;
}

std::string validate(const ProcessRequest& request) {
  if (request.argv.empty()) return "no program given";
  for (const auto& arg : request.argv)
    if (arg.find('\0') != std::string::npos) return "argument contains a NUL byte";
  for (const auto& [name, value] : request.extra_env) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      return "invalid environment variable name '" + name + "'";
    if (value.find('\0') != std::string::npos) return "environment value of " + name + " contains a NUL byte";
  }
  return {};
}

// What the child reports through the status pipe when it cannot exec.
enum ChildStage : int { kStageProcessGroup = 1, kStageRedirect = 2, kStageExec = 3 };

struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdin_fd, stdout_fd, stderr_fd, status_fd;
  long max_fd;  // fallback bound when close_range() is unavailable
};

// Runs between fork() and execve(): async-signal-safe calls only, no memory
// allocation (the parent may be multi-threaded).
[[noreturn]] void exec_child(const ChildSetup& s) {
  auto report = [&](int stage, int err) {
    int message[2] = {stage, err};
    const char* p = reinterpret_cast<const char*>(message);
    std::size_t left = sizeof message;
    while (left > 0) {
      ssize_t n = write(s.status_fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(127);
  };
  auto dup_onto = [](int from, int to) {
    while (dup2(from, to) < 0) {
      if (errno != EINTR) return false;
    }
    return true;
  };

  if (setpgid(0, 0) != 0) report(kStageProcessGroup, errno);

  // An ignored SIGPIPE/SIGXFSZ or a blocked signal would be inherited across
  // exec and change how the tool behaves.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGPIPE, &dfl, nullptr);
  sigaction(SIGXFSZ, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!dup_onto(s.stdin_fd, 0) || !dup_onto(s.stdout_fd, 1) || !dup_onto(s.stderr_fd, 2))
    report(kStageRedirect, errno);

  // Nothing but 0-2 survives the exec, including descriptors the rest of the
  // application opened without O_CLOEXEC.
  bool marked = false;
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC
  marked = syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0;
#endif
  if (!marked) {
    for (long fd = 3; fd < s.max_fd; ++fd) {
      int flags = fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  }

  execve(s.path, s.argv, s.envp);
  report(kStageExec, errno);
  _exit(127);  // not reached
}

// Owns the started child: whatever way run() is left, the process group is
// killed and the child reaped unless it was reaped already.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) kill_and_reap();
  }

  // The child itself is signalled too in case it left the group. Safe while
  // unreaped: its pid (and so its group id) cannot be reused.
  void kill_group() {
    killpg(pid_, SIGKILL);
    kill(pid_, SIGKILL);
  }

  int kill_and_reap() {
    kill_group();
    return reap();
  }

  // Blocking wait; used once the child has ended or is being killed.
  int reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {  // ECHILD: reaped elsewhere, status unknown
        status = 0;
        break;
      }
    }
    reaped_ = true;
    return status;
  }

  bool try_reap(int& status) {
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (r == 0) return false;
      if (errno == EINTR) continue;
      status = 0;
      break;
    }
    reaped_ = true;
    return true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

struct OutputStream {
  Fd fd;
  std::string* text;
};

enum class ReadResult { Data, Nothing, Closed };

// One read straight into the growing output string.
ReadResult read_some(OutputStream& s) {
  std::string& text = *s.text;
  const std::size_t old_size = text.size();
  text.resize(old_size + kReadChunk);
  ssize_t n = read(s.fd.get(), text.data() + old_size, kReadChunk);
  text.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > 0) return ReadResult::Data;
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadResult::Nothing;
  s.fd.reset();
  return ReadResult::Closed;
}

long long decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -static_cast<long long>(WTERMSIG(status));
  return status;
}

SteadyClock::time_point deadline_after(std::chrono::milliseconds timeout) {
  const auto now = SteadyClock::now();
  timeout = std::max(timeout, std::chrono::milliseconds(0));
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
  return timeout >= room ? SteadyClock::time_point::max() : now + timeout;
}

}  // namespace

std::optional<std::string> SystemProcessRunner::find_program(const std::string& name) {
  return find_on_path(name);
}

ProcessResult SystemProcessRunner::run(const ProcessRequest& request) {
  check_interrupted();

  ProcessResult result;
  auto fail = [&result](Outcome outcome, std::string why) {
    result.outcome = outcome;
    result.error = std::move(why);
    return result;
  };

  if (std::string invalid = validate(request); !invalid.empty()) return fail(Outcome::StartFailed, invalid);
  const std::string& program = request.argv[0];
  const std::optional<std::string> path = find_on_path(program);
  if (!path) {
    if (program.find('/') == std::string::npos) return fail(Outcome::NotFound, program + ": not found on PATH");
    struct stat st {};
    return fail(Outcome::NotFound, program + (stat(program.c_str(), &st) == 0 ? ": not an executable file"
                                                                              : ": no such file"));
  }

  // Everything the child needs is prepared here: it must not allocate.
  const std::vector<std::string> env = build_environment(request.extra_env);
  std::vector<char*> argv_ptrs;
  argv_ptrs.reserve(request.argv.size() + 1);
  for (const auto& arg : request.argv) argv_ptrs.push_back(const_cast<char*>(arg.c_str()));
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  env_ptrs.reserve(env.size() + 1);
  for (const auto& entry : env) env_ptrs.push_back(const_cast<char*>(entry.c_str()));
  env_ptrs.push_back(nullptr);

  auto start_failed = [&](const char* step, int err) {
    return fail(Outcome::StartFailed, program + ": cannot start: " + step + ": " + errno_text(err));
  };

  Fd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.is_open()) return start_failed("/dev/null", errno);
  Fd out_read, out_write, err_read, err_write, status_read, status_write;
  using PipeEnds = std::pair<Fd*, Fd*>;
  for (auto [r, w] : {PipeEnds{&out_read, &out_write}, PipeEnds{&err_read, &err_write},
                      PipeEnds{&status_read, &status_write}})
    if (int err = make_pipe(*r, *w)) return start_failed("pipe", err);
  for (Fd* fd : {&null_in, &out_write, &err_write, &status_write})
    if (int err = lift_above_stdio(*fd)) return start_failed("fcntl", err);
  for (Fd* fd : {&out_read, &err_read})
    if (fcntl(fd->get(), F_SETFL, fcntl(fd->get(), F_GETFL) | O_NONBLOCK) != 0)
      return start_failed("fcntl", errno);

  const long open_max = sysconf(_SC_OPEN_MAX);
  const ChildSetup setup{path->c_str(),   argv_ptrs.data(), env_ptrs.data(),   null_in.get(),
                         out_write.get(), err_write.get(),  status_write.get(),
                         open_max > 0 ? std::min(open_max, 65536L) : 1024L};

  const pid_t pid = fork();
  if (pid < 0) return start_failed("fork", errno);
  if (pid == 0) exec_child(setup);

  Child child(pid);
  setpgid(pid, pid);  // also from here, so the group exists whoever runs first
  null_in.reset();
  out_write.reset();
  err_write.reset();
  status_write.reset();

  // The status pipe closes on a successful exec; otherwise it carries the
  // failing step and errno.
  int message[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof message) {
    ssize_t n = read(status_read.get(), reinterpret_cast<char*>(message) + got, sizeof message - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  status_read.reset();
  if (got == sizeof message) {
    child.reap();
    const auto [stage, err] = message;
    if (stage == kStageExec) {
      return fail(err == ENOENT ? Outcome::NotFound : Outcome::StartFailed,
                  program + ": cannot execute: " + errno_text(err));
    }
    return start_failed(stage == kStageProcessGroup ? "setpgid" : "dup2", err);
  }

  OutputStream streams[2] = {{std::move(out_read), &result.stdout_text},
                             {std::move(err_read), &result.stderr_text}};
  const SteadyClock::time_point deadline = deadline_after(request.timeout);
  int status = 0;
  int nap_ms = 1;
  for (;;) {
    if (interrupt_pending()) {
      child.kill_and_reap();
      throw Interrupted{};
    }
    const bool output_open = streams[0].fd.is_open() || streams[1].fd.is_open();
    if (!output_open && child.try_reap(status)) break;

    const auto now = SteadyClock::now();
    if (now >= deadline) {
      child.kill_group();
      // Keep what is already in the pipes; a writer outside the group could
      // keep them open, so read what is there without waiting for EOF.
      for (auto& s : streams) {
        for (int i = 0; i < 64 && s.fd.is_open(); ++i)
          if (read_some(s) != ReadResult::Data) break;
      }
      status = child.reap();
      result.outcome = Outcome::TimedOut;
      break;
    }
    const long long remaining_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int wait_ms = static_cast<int>(std::clamp<long long>(remaining_ms, 1, kWaitSliceMs));

    if (output_open) {
      pollfd fds[2];
      for (int i = 0; i < 2; ++i) fds[i] = {streams[i].fd.is_open() ? streams[i].fd.get() : -1, POLLIN, 0};
      if (poll(fds, 2, wait_ms) < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        const int err = errno;
        child.kill_and_reap();
        return fail(Outcome::StartFailed, program + ": waiting for output failed: " + errno_text(err));
      }
      for (int i = 0; i < 2; ++i)
        if (fds[i].revents != 0) read_some(streams[i]);
    } else {
      // Output closed but the child still runs: check back with growing naps.
      poll(nullptr, 0, std::min(wait_ms, nap_ms));
      nap_ms = std::min(nap_ms * 2, kWaitSliceMs);
    }
  }

  result.returncode = decode_status(status);
  return result;
}

}  // namespace vantrel
