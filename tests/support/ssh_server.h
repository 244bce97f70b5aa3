// A real OpenSSH server on 127.0.0.1 for tests: its own host key, client
// keys, configuration and log in a scratch folder, stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/test_env.h"

namespace vantrel::testing {

class SshServer {
 public:
  // Why no server can be started here ("" when one can): it must run as
  // root and needs /usr/sbin/sshd and ssh-keygen.
  static std::string unavailable_reason();
  static bool available() { return unavailable_reason().empty(); }

  // Starts sshd on a free loopback port and waits until it accepts
  // connections; throws std::runtime_error (with the log) when it does not.
  // Root may log in with a key only; other accounts also with a password
  // when password_authentication is set.
  explicit SshServer(bool password_authentication = false);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  int port() const { return port_; }
  // Private key whose public half is authorized.
  std::string client_key_path() const { return dir_.file("client_key"); }
  // A valid private key the server does not accept.
  std::string wrong_key_path() const { return dir_.file("wrong_key"); }
  // "[HOST]:PORT ssh-ed25519 AAAA..." for the current host key.
  std::string known_hosts_line(const std::string& host = "127.0.0.1") const;
  // Restarts on the same port with a newly generated host key.
  void rotate_host_key();
  std::string log() const { return read_text(dir_.file("sshd.log")); }

  // Generates an ed25519 (or other type) key pair at path and path.pub.
  static void generate_key(const std::string& path, const std::string& type = "ed25519");
  // Whether something accepts TCP connections on 127.0.0.1:port.
  static bool accepts_connections(int port);

 private:
  void start();
  void stop();

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vantrel::testing
