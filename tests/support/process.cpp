/*
 * Runs a program in a forked child and collects its output and exit status. In the child, both
 * functions send stdin to /dev/null, apply the env overrides and then the removals, change to cwd
 * if one is given, and execv argv[0]. A chdir failure gives status 126 and an exec failure 127.
 * run_process reads stdout and stderr from two pipes with poll until both reach end of file, and
 * can send SIGINT after a delay. run_in_terminal reads one pseudo-terminal until it fails or
 * closes. Both then reap the child and report its exit code, or 128 plus the signal number when a
 * signal killed it.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vantrel::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes every pipe end at exec. The copies that dup2 makes on fds 1 and 2 do not
  // carry the flag, so only those stay open in the program.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    // Overrides are applied before removals, so a name in both lists ends up unset.
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unset_env) unsetenv(k.c_str());
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv uses argv[0] as a path with no PATH search, so argv must hold at least the program
    // path.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its write ends. Otherwise read never sees end of file and the loop below
  // never ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult r;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // A delay of 0 counts as already signalled, so no timer runs and poll waits without limit.
  bool signalled = options.sigint_after_ms == 0;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    int timeout = -1;
    if (!signalled) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Milliseconds since start; a negative nanosecond difference borrows from the seconds.
      // Example: start 1.900 s and now 2.150 s give 1000 - 750 = 250.
      long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (elapsed >= options.sigint_after_ms) {
        kill(pid, SIGINT);
        signalled = true;
      } else {
        // poll wakes at the SIGINT deadline even when no output arrives.
        timeout = static_cast<int>(options.sigint_after_ms - elapsed);
      }
    }
    if (poll(fds, 2, timeout) < 0) break;
    for (auto& f : fds) {
      // POLLHUP is included so that a pipe whose writer closed is read once more, returns 0, and
      // is counted as closed.
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(f.fd, buf, sizeof(buf));
      // End of file or a read error retires the pipe. A negative fd makes poll ignore that entry
      // from then on.
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --open_fds;
      } else {
        (f.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int wstatus = 0;
  // Reaped only after both pipes close, which happens when the program and anything that inherited
  // its output have exited.
  waitpid(pid, &wstatus, 0);
  // Example: a child ended by SIGINT (signal 2) reports 130.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

ProcessResult run_in_terminal(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int master = -1;
  // In the child, forkpty makes the new terminal's slave side its standard input, output and
  // error. The parent reads everything through master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    // Input is taken off the terminal, so the program sees a terminal only on its output and
    // error.
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unset_env) unsetenv(k.c_str());
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ProcessResult r;
  char buf[65536];
  // Reading ends with EIO once the program and every holder of the
  // terminal are gone.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      // An interrupted read is retried. Any other error, including the EIO that ends a closed
      // terminal, stops reading.
      if (errno == EINTR) continue;
      break;
    }
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

}  // namespace vantrel::testing
