// The end-of-run summary on standard error.
#pragma once

#include <string>
#include <vector>

#include "app/core/console.h"
#include "app/core/records.h"

namespace vantrel {

void print_run_summary(const Console& console, const std::vector<FileAnalysisStats>& stats);

}  // namespace vantrel
