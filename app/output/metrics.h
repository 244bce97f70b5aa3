// The run's results in the Prometheus text exposition format, for
// node_exporter's textfile collector: per certificate, per signing request,
// per file and for the run. Every family is a gauge with HELP and TYPE lines
// and its samples grouped together; label values are bounded (file, host,
// alias or label, subject and issuer CN, serial, key type) and escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/core/records.h"

namespace vantrel {

// How the metrics name a file.
struct MetricsSource {
  std::string file;  // as the user named it (a fetched file: its remote path)
  std::string host;  // the remote host of a fetched file; "" for a local file (no host label)
};

struct RunOutcome {
  int64_t start_us = 0;     // wall clock, microseconds since the epoch
  int64_t duration_us = 0;
  int exit_status = 0;
};

class RunMetrics {
 public:
  RunMetrics();
  // Adds one analysed file: its record and the certificates and requests it
  // held. A series met a second time (the same certificate twice in a file,
  // the same file twice) is written once.
  void add_file(const FileAnalysisStats& stats, const std::vector<CertificateRegistryEntry>& entries,
                const MetricsSource& source);
  // The whole exposition text, the run's own samples included.
  std::string text(const RunOutcome& run) const;

 private:
  std::vector<std::string> samples_;     // per family: its sample lines
  std::unordered_set<std::string> seen_;  // label sets written, per kind of series
};

// A label value as the format writes it between double quotes: backslash,
// double quote and line feed escaped; invalid UTF-8 replaced by U+FFFD.
std::string escape_label_value(std::string_view value);

}  // namespace vantrel
