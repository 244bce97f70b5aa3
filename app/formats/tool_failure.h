// How a failed external tool run is reported: the failure report of a
// non-zero exit, and the detail text of a run that did not finish. Commands
// are named by their display string, in which passwords read "****".
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/core/context.h"
#include "app/core/process_runner.h"

namespace vantrel {

// The hint for a known return code (1, 0xC0000135), or nullopt.
std::optional<std::string> _subprocess_returncode_hint(long long returncode);

// The red "❌ Error: {action} failed" block with file, label, code, reason,
// the tool's own words and the command.
void _print_subprocess_failure(const AnalysisContext& _ctx, const std::string& action, const std::string& filename,
                               const ProcessResult& error, const std::string& display_command,
                               const std::optional<std::string>& label = std::nullopt);

// Why a run did not finish (time-out, tool not startable), naming the
// command by its display string.
std::string _tool_error_detail(const ProcessResult& result, const std::string& display_command,
                               std::chrono::milliseconds timeout);

}  // namespace vantrel
