// Loopback networking for tests that start a server: a free port on
// 127.0.0.1, whether something accepts connections there, and a plain
// HTTP GET.
#pragma once

#include <string>

namespace vantrel::testing {

// A port the kernel reports free on 127.0.0.1 (bound to port 0, then released).
int free_loopback_port();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool loopback_accepts_connections(int port);

struct HttpResponse {
  int status = 0;    // 0 when no answer was read
  std::string body;
};
// GET http://127.0.0.1:port/path with HTTP/1.0 (the server closes the
// connection after the answer); throws std::runtime_error when the
// connection fails.
HttpResponse http_get_loopback(int port, const std::string& path);

}  // namespace vantrel::testing
