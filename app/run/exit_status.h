// The exit status of a run that went through all its files: the findings
// statuses that --fail-on asks for.
#pragma once

#include <vector>

#include "app/core/records.h"

namespace vantrel {

// Which findings end a complete run with a findings status.
enum class FailOn { Never, Warning, Error };

inline constexpr int EXIT_FINDINGS_WARNING = 3;
inline constexpr int EXIT_FINDINGS_ERROR = 4;

// With --fail-on (warning or error): EXIT_FINDINGS_ERROR when a file has an
// error or could not be read at all, else, for warning, EXIT_FINDINGS_WARNING
// when a file has a warning; otherwise (and without --fail-on) 0. A run that
// ended early keeps its own status (1, 2, 127, 130) and never comes here.
int findings_status(const std::vector<FileAnalysisStats>& files, FailOn fail_on);

}  // namespace vantrel
