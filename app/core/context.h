// The one mutable object of a run: per-file lists cleared by reset(),
// per-run lists cleared by reset_all(), the run settings, and the console,
// settings, clock and process runner the run works with. Made by the run's
// entry point and passed by reference; never a global.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/config.h"
#include "app/core/console.h"
#include "app/core/process_runner.h"
#include "app/core/records.h"

namespace vantrel {

struct AnalysisContext {
  AnalysisContext(Console& console, const Settings& settings, ProcessRunner& runner, Clock clock = {})
      : console(console), settings(settings), runner(runner), clock(clock) {}
  AnalysisContext(const AnalysisContext&) = delete;
  AnalysisContext& operator=(const AnalysisContext&) = delete;

  // What the run works with.
  Console& console;
  const Settings& settings;
  ProcessRunner& runner;
  Clock clock;

  // per file
  std::vector<CertificateRegistryEntry> cert_registry;
  std::vector<std::string> diag_warnings;
  std::vector<std::string> diag_errors;
  std::optional<std::string> alias_filter;
  std::vector<ChainEntry> chain_alias;
  std::vector<ChainEntry> chain_serial;
  std::vector<ActionItem> action_items;
  // Cleared by a reader that could not reach the file's contents at all.
  bool file_readable = true;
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
  std::vector<std::string> _output_files;
  bool _cacerts_mode = false;

  void reset();
  void reset_all();
  void record_file_stats(const std::string& filename);
  // Moves the file's actions to the end of the run's report_items, for the
  // report of a multi-file run; action_items is left empty.
  void move_actions_to_report();

  // Shorthands for the console.
  const Palette& colors() const { return console.colors(); }
  std::ostream& out() const { return console.out(); }
  std::ostream& err() const { return console.err(); }
  // Reaches the user in quiet mode too (standard output as at start-up).
  std::ostream& real_stdout() const { return console.real_stdout(); }
};

}  // namespace vantrel
