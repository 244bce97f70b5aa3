// Quiet-mode progress line and the end-of-run summary on standard error.
#pragma once

#include <string>
#include <vector>

#include "app/core/records.h"

namespace vantrel {

void _quiet_progress(int current, int total, const std::string& label);
void print_run_summary(const std::vector<FileAnalysisStats>& stats);

}  // namespace vantrel
