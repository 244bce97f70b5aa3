/*
 * Runs the node exporter as a child process for tests. The constructor picks a free loopback port
 * and forks. The child sends stdin and stdout to /dev/null and stderr to a log file in log_dir_,
 * switches to nobody when started as root, and execs the exporter with only the textfile
 * collector. The parent then polls until the port accepts connections, the child exits, or 10 s
 * pass. pid_ is the shared state: stop() signals and reaps the child and then sets pid_ to -1, so
 * the destructor and the failure paths can each call it and only the first call acts.
 */
#include "tests/support/node_exporter.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback.h"

namespace vantrel::testing {
namespace {

// User and group id the child switches to when it starts as root.
constexpr uid_t kNobody = 65534;

// Non-blocking reap. True means the child has ended and has already been waited for, so its pid
// must not be waited for again.
bool exited(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::string NodeExporter::unavailable_reason() {
  if (::access(kBinary, X_OK) != 0) return std::string(kBinary) + " is not installed (Debian: prometheus-node-exporter)";
  return "";
}

NodeExporter::NodeExporter(const std::string& textfile_dir) {
  if (std::string why = unavailable_reason(); !why.empty()) throw std::runtime_error(why);
  port_ = free_loopback_port();
  // The arguments are built before fork, so the child only reads ready strings through c_str().
  const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
  const std::string directory = "--collector.textfile.directory=" + textfile_dir;
  const std::string log_path = log_dir_.file("exporter.log");
  // Taken before fork, so the child can check that its parent is still the process that started
  // it.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The log is truncated on each start, so log() shows only this run's output.
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(log_fd, 2);
    ::close_range(3, ~0U, 0);
    // Groups are dropped first, then the group id, then the user id: once the user id is no longer
    // root, the other two calls would fail. Any failure ends the child with status 126 before
    // exec.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(126);
    // After the change of user, which clears it: the exporter dies with the
    // test process, however that one ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the death signal was armed, the child has been reparented and no
    // signal will ever come, so it exits instead of running on alone.
    if (::getppid() != parent) ::_exit(1);
    ::execl(kBinary, kBinary, listen.c_str(), "--collector.disable-defaults", "--collector.textfile",
            directory.c_str(), "--web.disable-exporter-metrics", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!loopback_accepts_connections(port_)) {
    // exited() has already reaped the child, so pid_ is cleared to keep stop() from signalling a
    // pid that is gone. The log is complete because the child has ended.
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("the node exporter ended at start:\n" + log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run when a constructor throws, so the still-running child is
      // stopped here.
      stop();
      throw std::runtime_error("the node exporter did not accept connections within 10 s:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NodeExporter::~NodeExporter() { stop(); }

std::string NodeExporter::scrape() const {
  HttpResponse r = http_get_loopback(port_, "/metrics");
  if (r.status != 200) throw std::runtime_error("GET /metrics answered " + std::to_string(r.status) + ":\n" + r.body);
  return r.body;
}

void NodeExporter::stop() {
  // pid_ is -1 before a start succeeds and after any stop, so repeated calls do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The child gets 3 s after SIGTERM, checked every 10 ms. After that it is killed with SIGKILL,
  // and the blocking wait reaps it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!exited(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace vantrel::testing
