// The quiet-mode progress line of a large file: the only thing, besides the
// run summary, that a quiet run shows while it works.
#pragma once

#include <string>

#include "app/core/context.h"

namespace vantrel {

// Draws "  Analysing 'name'  [····∙∙∙∙]  current/total" on the console as it
// was at start-up, in quiet mode, for more than 10 items and only when that
// console is a terminal (a scheduler's log gets no carriage-return bars).
void _quiet_progress(const AnalysisContext& _ctx, int current, int total, const std::string& label);

}  // namespace vantrel
