/*
 * Maps a severity to its icon and label, turns certificate metadata into registry entries, and
 * keeps the analysis state. reset() clears what belongs to one file, reset_all() also clears what
 * spans the run, record_file_stats snapshots one file's counts, and move_actions_to_report hands
 * its actions to the run-wide report.
 */
#include "app/core/context.h"

#include <iterator>

namespace vantrel {

// Any severity other than error or warning, including an unknown one, is shown as Info.
std::pair<std::string, std::string> issue_display(const std::string& severity) {
  if (severity == SEVERITY_ERROR) return {"❌", "Error"};
  if (severity == SEVERITY_WARNING) return {"⚠️", "Warning"};
  return {"ℹ️", "Info"};
}

// Copies first and delegates to the rvalue overload, so the source keeps its strings; the rvalue
// overload moves them out and leaves them empty.
CertificateRegistryEntry CertificateInfo::to_registry_entry(bool matched, bool self_signed) const& {
  return CertificateInfo(*this).to_registry_entry(matched, self_signed);
}

CertificateRegistryEntry CertificateInfo::to_registry_entry(bool matched, bool self_signed) && {
  CertificateRegistryEntry e;
  e.label = std::move(label);
  e.subject = std::move(subject);
  e.issuer = std::move(issuer);
  e.serial_number = std::move(serial_number);
  e.key_size = key_size;
  e.key_algo = std::move(key_algo);
  e.ca_flag = ca_flag;
  e.signature_algorithm = std::move(signature_algorithm);
  e.key_usage = std::move(key_usage);
  e.extended_key_usage = std::move(extended_key_usage);
  e.subject_alternative_name = std::move(subject_alternative_name);
  e.basic_constraints = basic_constraints;
  e.matched = matched;
  e.not_before = not_before;
  e.not_after = not_after;
  e.self_signed = self_signed;
  return e;
}

// Keeps report_items, file_stats, output files, reference date, remote hostname and cacerts mode,
// which only reset_all clears.
void AnalysisContext::reset() {
  cert_registry.clear();
  diag_warnings.clear();
  diag_errors.clear();
  alias_filter.reset();
  chain_alias.clear();
  chain_serial.clear();
  action_items.clear();
  _current_file.clear();
  file_readable = true;
}

void AnalysisContext::reset_all() {
  reset();
  report_items.clear();
  file_stats.clear();
  _output_files.clear();
  reference_date.reset();
  _remote_hostname.clear();
  _cacerts_mode = false;
}

// The counts are those held at call time, so it must run before reset() for the same file.
void AnalysisContext::record_file_stats(const std::string& filename) {
  file_stats.push_back({filename, static_cast<int>(cert_registry.size()),
                        static_cast<int>(diag_warnings.size()),
                        static_cast<int>(diag_errors.size()),
                        static_cast<int>(action_items.size()), file_readable});
}

// Actions are appended in their order after the existing report items, then the per-file list is
// emptied.
void AnalysisContext::move_actions_to_report() {
  report_items.insert(report_items.end(), std::make_move_iterator(action_items.begin()),
                      std::make_move_iterator(action_items.end()));
  action_items.clear();
}

}  // namespace vantrel
