/*
 * Runs a throwaway sshd as a forked child for tests. The constructor checks the prerequisites and
 * creates host, client and unaccepted key pairs in the scratch TempDir. It authorizes the client
 * key, writes an sshd_config that embeds the chosen loopback port, then calls start(). start()
 * forks and execs sshd in the foreground and polls until the port accepts connections. stop()
 * terminates and reaps the child and resets pid_ to -1, the marker that both methods and the
 * destructor test; rotate_host_key() wraps a key swap in that same pair of calls.
 */
#include "tests/support/ssh_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace vantrel::testing {
namespace {

const char kSshd[] = "/usr/sbin/sshd";
const char kKeygen[] = "/usr/bin/ssh-keygen";

// Non-blocking check that also reaps the child once it has ended, so a true result leaves no
// zombie, and that pid must not be signalled or waited on again.
bool exited(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

// The checks run in order and only the first failure is reported.
std::string SshServer::unavailable_reason() {
  if (::geteuid() != 0) return "the test OpenSSH server must run as root";
  if (::access(kSshd, X_OK) != 0) return std::string(kSshd) + " is not installed";
  if (::access(kKeygen, X_OK) != 0) return std::string(kKeygen) + " is not installed";
  return "";
}

bool SshServer::accepts_connections(int port) { return loopback_accepts_connections(port); }

void SshServer::generate_key(const std::string& path, const std::string& type) {
  ProcessResult r = run_process({kKeygen, "-q", "-t", type, "-N", "", "-C", "vantrel-test", "-f", path});
  if (r.status != 0) throw std::runtime_error("ssh-keygen failed: " + r.err);
}

SshServer::SshServer(bool password_authentication) {
  if (std::string why = unavailable_reason(); !why.empty()) throw std::runtime_error(why);
  generate_key(dir_.file("hostkey"));
  generate_key(dir_.file("client_key"));
  generate_key(dir_.file("wrong_key"));
  // Only the client key's public half is authorized; wrong_key stays a valid pair that the server
  // rejects.
  fs::copy_file(dir_.file("client_key.pub"), dir_.file("authorized_keys"));
  // The port is chosen before the config is written because the config embeds it, and
  // rotate_host_key reuses it unchanged.
  port_ = free_loopback_port();
  std::ofstream(dir_.file("sshd_config"))
      << "Port " << port_ << "\n"
      << "ListenAddress 127.0.0.1\n"
      << "HostKey " << dir_.file("hostkey") << "\n"
      << "AuthorizedKeysFile " << dir_.file("authorized_keys") << "\n"
      << "PermitRootLogin prohibit-password\n"
      << "PasswordAuthentication " << (password_authentication ? "yes" : "no") << "\n"
      << "KbdInteractiveAuthentication no\n"
      << "StrictModes no\n"
      << "UsePAM no\n"
      << "PidFile " << dir_.file("sshd.pid") << "\n"
      << "Subsystem sftp internal-sftp\n";
  std::error_code ec;
  // sshd will not start without this directory; an error here is ignored and would surface in the
  // start-up log instead.
  fs::create_directories("/run/sshd", ec);  // privilege separation folder
  start();
}

SshServer::~SshServer() { stop(); }

std::string SshServer::known_hosts_line(const std::string& host) const {
  std::istringstream pub(read_text(dir_.file("hostkey.pub")));
  std::string type, key;
  pub >> type >> key;
  return "[" + host + "]:" + std::to_string(port_) + " " + type + " " + key;
}

// Keeps the same port and config; removing the old files first lets generate_key write a fresh
// pair at the same path.
void SshServer::rotate_host_key() {
  stop();
  fs::remove(dir_.file("hostkey"));
  fs::remove(dir_.file("hostkey.pub"));
  generate_key(dir_.file("hostkey"));
  start();
}

void SshServer::start() {
  const std::string config = dir_.file("sshd_config"), log = dir_.file("sshd.log");
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The server dies with the test process, however that one ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers the race where the parent died before prctl ran: the death signal would then never
    // arrive, so the child quits.
    if (::getppid() != parent) ::_exit(1);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close_range(3, ~0U, 0);
    ::execl(kSshd, kSshd, "-D", "-f", config.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 20 ms for up to 5 s, checking for an early exit before the deadline so a crash
  // reports its log at once.
  while (!accepts_connections(port_)) {
    if (exited(pid_)) {
      // exited() has already reaped it, so pid_ is cleared to keep stop() from signalling that
      // pid.
      pid_ = -1;
      throw std::runtime_error("sshd ended at start:\n" + this->log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("sshd did not accept connections within 5 s:\n" + this->log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SshServer::stop() {
  // A pid_ of -1 means nothing is running, so repeated calls are harmless, for example the
  // destructor after a failed start.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Allows up to 3 s for SIGTERM, polled every 10 ms, then sends SIGKILL and does a blocking reap.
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
