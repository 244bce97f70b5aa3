// The one mutable object of a run: per-file lists cleared by reset(),
// per-run lists cleared by reset_all(), and the run settings.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/records.h"

namespace vantrel {

struct AnalysisContext {
  // per file
  std::vector<CertificateRegistryEntry> cert_registry;
  std::vector<std::string> diag_warnings;
  std::vector<std::string> diag_errors;
  std::optional<std::string> alias_filter;
  std::vector<ChainEntry> chain_alias;
  std::vector<ChainEntry> chain_serial;
  std::vector<ActionItem> action_items;
  // per run
  std::vector<ActionItem> report_items;
  std::vector<FileAnalysisStats> file_stats;
  // fixed settings
  bool show_cmd = false;
  bool report_cmd = false;
  // per run: expiry reference instant, seconds since the epoch (UTC)
  std::optional<int64_t> reference_date;
  std::string _current_file;
  std::string _remote_hostname;
  bool _quiet_mode = false;
  // the console as it was at start-up (reaches the user in quiet mode)
  std::ostream* _real_stdout = nullptr;
  std::vector<std::string> _output_files;
  bool _cacerts_mode = false;

  void reset();
  void reset_all();
  void record_file_stats(const std::string& filename);
};

extern AnalysisContext _ctx;

}  // namespace vantrel
