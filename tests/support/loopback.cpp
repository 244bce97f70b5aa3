/*
 * Loopback TCP helpers for tests: one finds a port the kernel reports free, one checks whether
 * anything accepts connections on a port, and one sends a single HTTP/1.0 GET and splits the reply
 * into status and body.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vantrel::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connected socket, or -1.
int connect_loopback(int port) {
  // SOCK_CLOEXEC keeps the socket out of any program the process starts.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Binding to port 0 lets the kernel choose a port, getsockname reads back which one, and the
  // socket is closed before the port is returned.
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool loopback_accepts_connections(int port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

HttpResponse http_get_loopback(int port, const std::string& path) {
  int fd = connect_loopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  // Each read waits at most 10 seconds; a timeout ends the reply with whatever has arrived.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (size_t done = 0; done < request.size();) {
    // With MSG_NOSIGNAL, a closed peer gives an error return instead of SIGPIPE; a partial send
    // carries on from where it stopped.
    ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot send the request");
    }
    done += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[65536];
  // Reads until the server closes the connection, as Connection: close asks; EINTR is retried, and
  // any other error keeps what was already read.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  HttpResponse r;
  // "HTTP/1.x NNN ...", headers, a blank line, the body.
  if (answer.compare(0, 5, "HTTP/") == 0 && answer.size() > 12) r.status = std::stoi(answer.substr(9, 3));
  size_t body = answer.find("\r\n\r\n");
  if (body != std::string::npos) r.body = answer.substr(body + 4);
  return r;
}

}  // namespace vantrel::testing
