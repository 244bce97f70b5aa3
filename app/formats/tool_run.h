// Running a keystore tool and reporting its failures. Every command exists
// twice: the request the operating system runs and the display string the
// user sees, in which a password reads "****".
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/context.h"
#include "app/core/process_runner.h"

namespace vantrel {

struct ToolCommand {
  ProcessRequest request;
  std::string display;
};

// A run that did not finish (time-out, tool not startable); what() names the
// command by its display string.
struct ToolRunFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The lines of a tool's output, without line ends ("\r\n" too).
std::vector<std::string> output_lines(const std::string& text);
// Text without leading and trailing blanks, tabs and line ends.
std::string trim_blanks(std::string_view text);

// Runs the command to its end; throws ToolRunFailed when it did not finish.
ProcessResult run_to_end(AnalysisContext& _ctx, const ToolCommand& command);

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
