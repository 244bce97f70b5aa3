// A real node exporter (Debian's prometheus-node-exporter) on 127.0.0.1 for
// tests: only its textfile collector, reading one folder, on a free port;
// stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/test_env.h"

namespace vantrel::testing {

class NodeExporter {
 public:
  static constexpr const char* kBinary = "/usr/bin/prometheus-node-exporter";
  // Why none can be started here ("" when one can).
  static std::string unavailable_reason();

  // Starts the exporter on textfile_dir and waits until it accepts
  // connections; throws std::runtime_error (with its log) when it does not.
  // Started by root, it runs as nobody, like the packaged service under its
  // own account: the files it reads must be readable by another user.
  explicit NodeExporter(const std::string& textfile_dir);
  ~NodeExporter();
  NodeExporter(const NodeExporter&) = delete;
  NodeExporter& operator=(const NodeExporter&) = delete;

  int port() const { return port_; }
  // The body of GET /metrics; throws std::runtime_error unless it answers 200.
  std::string scrape() const;
  std::string log() const { return read_text(log_dir_.file("exporter.log")); }

 private:
  void stop();

  TempDir log_dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vantrel::testing
