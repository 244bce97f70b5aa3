/*
 * Runs a program as a child for the launcher tests and gathers its output. The constructor builds
 * argv and an environment (the test's own, minus every TAVRIX_ variable and every overridden name,
 * plus the overrides that have a value), then forks with the three standard streams on pipes. pump
 * polls the two output pipes into out_ and err_ and closes each one at end of file. wait_for_line
 * and finish both loop on pump, and finish also reaps the child before a deadline. A child that
 * was never reaped is killed and reaped by the destructor.
 */
#include "process_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace launcher_test {

Process::Process(const Options& options) {
  int in[2], out[2], err[2];
  // With O_CLOEXEC, no pipe end reaches the executed program unless it was dup2'd onto 0, 1 or 2,
  // because dup2 clears the flag on the copy. If a pipe cannot be made, pid_ stays -1 and no child
  // is started.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // A prefix test: rfind starting at position 0 only matches at the start.
    if (entry.rfind("TAVRIX_", 0) == 0) continue;
    auto eq = entry.find('=');
    // An entry without '=' gives npos, so the whole entry is taken as the name.
    if (options.env.count(entry.substr(0, eq))) continue;
    env_strings.push_back(entry);
  }
  for (const auto& [name, value] : options.env)
    if (value) env_strings.push_back(name + "=" + *value);
  std::vector<std::string> arg_strings{options.argv0.empty() ? options.program : options.argv0};
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  // The argv and envp pointers point into arg_strings and env_strings. Neither vector may change
  // after this, and fork gives the child its own copy of both.
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    if (options.pipe_stdin) {
      dup2(in[0], 0);
    } else {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An ignored SIGPIPE and a blocked-signal mask would be inherited across execve. Both are
    // reset here, and probe.c reports the mask and the SIGCHLD handling it receives.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    umask(options.umask_value);
    // Exit codes 126 (working directory failed) and 127 (exec failed) keep setup failures apart
    // from the program's own statuses.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Runs after all the setup above, so it can change any of it.
    if (options.before_exec) options.before_exec();
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends. While out[1] or err[1] stayed open here, reading the pipes
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (!options.pipe_stdin) close_stdin();
}

Process::~Process() {
  // Only a child that finish did not reap is killed, so an exited child is never waited for twice.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_fd_, err_fd_})
    if (fd >= 0) close(fd);
}

void Process::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Reads whatever is available within timeout_ms; false when both streams
// are at their end.
bool Process::pump(int timeout_ms) {
  // Built before the check below: an fd of -1 is ignored by poll.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // A time-out or poll error counts as "maybe more to come".
  if (poll(fds, 2, timeout_ms) <= 0) return true;
  int* fd_refs[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // POLLHUP or POLLERR without data makes read return 0 or -1. Either way the stream is closed
    // and marked -1.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(n));
    } else {
      close(*fd_refs[i]);
      *fd_refs[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Process::wait_for_line(const std::string& line, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // The leading "\n" lets a match start at the first line, and the trailing "\n" rejects a
    // partial line. For example, "ready\n" becomes "\nready\n" and matches "ready", but "read"
    // does not match.
    if (("\n" + out_).find("\n" + line + "\n") != std::string::npos) return true;
    // Once both streams have ended, one last check decides.
    if (!pump(50)) return ("\n" + out_).find("\n" + line + "\n") != std::string::npos;
  }
  return false;
}

int Process::finish(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Stdin is closed first, so a child reading until end of file (probe.c's wait-stdin) can finish.
  close_stdin();
  // Drains both pipes until they are closed or the deadline passes. The same deadline then limits
  // the reaping.
  while (std::chrono::steady_clock::now() < deadline && pump(50)) {
  }
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    usleep(10000);
  }
  // On time-out reaped_ stays false, so the destructor kills and reaps the child.
  return -1;
}

Result run(const Options& options) {
  Process p(options);
  Result r;
  r.status = p.finish();
  // exit_code stays -1 on time-out or on death by a signal.
  if (r.status != -1 && WIFEXITED(r.status)) r.exit_code = WEXITSTATUS(r.status);
  r.out = p.out();
  r.err = p.err();
  return r;
}

// For example, out "a=1\nkey=v\n" and key "key": the search finds "\nkey=", at moves past those 5
// characters, and the text up to the next newline is "v". Without a following newline, npos takes
// the rest of the text.
std::optional<std::string> field(const std::string& out, const std::string& key) {
  std::string text = "\n" + out;
  auto at = text.find("\n" + key + "=");
  if (at == std::string::npos) return std::nullopt;
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  // A missing or unreadable directory gives an empty list.
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string make_scratch_directory(const std::string& tag) {
  // create_directories throws if it fails. mkdtemp replaces the six X's and creates the directory.
  // On failure the empty string is returned.
  std::filesystem::create_directories(LAUNCHER_TEST_TMP);
  std::string pattern = std::string(LAUNCHER_TEST_TMP) + "/" + tag + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace launcher_test
