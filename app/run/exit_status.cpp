/*
 * Turns the per-file statistics of a finished run into an exit status, according to the FailOn
 * setting.
 */
#include "app/run/exit_status.h"

#include <algorithm>

namespace vantrel {

int findings_status(const std::vector<FileAnalysisStats>& files, FailOn fail_on) {
  if (fail_on == FailOn::Never) return VantrelError::EXIT_OK;
  auto any = [&](auto has) { return std::any_of(files.begin(), files.end(), has); };
  // This is checked before warnings, so a run with both errors and warnings, or with an unreadable
  // file, gives the error status.
  if (any([](const FileAnalysisStats& f) { return f.errors > 0 || !f.readable; })) return EXIT_FINDINGS_ERROR;
  if (fail_on == FailOn::Warning && any([](const FileAnalysisStats& f) { return f.warnings > 0; }))
    return EXIT_FINDINGS_WARNING;
  return VantrelError::EXIT_OK;
}

}  // namespace vantrel
