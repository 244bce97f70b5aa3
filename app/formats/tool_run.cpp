/*
 * Splits tool output into lines, trims blanks, runs a ToolCommand through the context's runner and
 * turns failed runs into readable text. run_to_end separates runs that ended from runs that did
 * not; _print_subprocess_failure reports a run that ended with a non-zero code, and
 * _tool_error_detail describes one that did not end.
 */
#include "app/formats/tool_run.h"

#include <cstdio>
#include <vector>

namespace vantrel {

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty text gives no lines, and a final "\n" adds no empty last line: "a\n\nb\n" gives "a", "",
  // "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // One '\r' before each '\n' is removed, so CRLF output splits like LF output.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string trim_blanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Empty or all-blank input gives "".
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::optional<std::string> _subprocess_returncode_hint(long long returncode) {
  // 3221225781 is 0xC0000135 read as an unsigned 32-bit value, the form in which the code is
  // compared.
  if (returncode == 3221225781LL)
    return "Windows status 0xC0000135: a required DLL or runtime dependency could not be loaded. Check IBM MQ/GSKit "
           "installation, PATH, and run the command from an IBM MQ command prompt.";
  if (returncode == 1)
    return "The external tool rejected the request. Check the password, keystore type, alias name, file path, and "
           "whether the keystore is readable by the current user.";
  return std::nullopt;
}

void _print_subprocess_failure(const AnalysisContext& _ctx, const std::string& action, const std::string& filename,
                               const ProcessResult& error, const std::string& display_command,
                               const std::optional<std::string>& label) {
  const Palette& c = _ctx.colors();
  std::vector<std::string> lines;
  lines.push_back(c.colored(c.red04, "❌ Error: " + action + " failed"));
  lines.push_back("  File   : " + filename);
  // A label that is absent or empty prints no Label line.
  if (label && !label->empty()) lines.push_back("  Label  : " + *label);
  char code[16];
  // Masked to 32 bits for the hex form: a return code of -1 shows as "-1 (0xFFFFFFFF)".
  std::snprintf(code, sizeof code, "0x%08llX", static_cast<unsigned long long>(error.returncode) & 0xFFFFFFFFULL);
  lines.push_back("  Code   : " + std::to_string(error.returncode) + " (" + code + ")");
  if (auto hint = _subprocess_returncode_hint(error.returncode)) lines.push_back("  Reason : " + *hint);
  // Stderr is preferred; stdout is shown only when stderr is blank, and a placeholder when both
  // are.
  if (std::string e = trim_blanks(error.stderr_text); !e.empty()) lines.push_back("  Stderr : " + e);
  else if (std::string o = trim_blanks(error.stdout_text); !o.empty()) lines.push_back("  Stdout : " + o);
  else lines.push_back("  Output : no output returned by the command");
  lines.push_back("  Cmd    : " + display_command);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  _ctx.out() << text << "\n";
}

ProcessResult run_to_end(AnalysisContext& _ctx, const ToolCommand& command) {
  ProcessResult r = _ctx.runner.run(command.request);
  // Only a run that exited returns, with any non-zero code left to the caller; time-outs and start
  // failures throw.
  if (r.outcome != ProcessResult::Outcome::Exited)
    throw ToolRunFailed(_tool_error_detail(r, command.display, command.request.timeout));
  return r;
}

std::string _tool_error_detail(const ProcessResult& result, const std::string& display_command,
                               std::chrono::milliseconds timeout) {
  if (result.outcome == ProcessResult::Outcome::TimedOut)
    return "Command '" + display_command + "' timed out after " + std::to_string(timeout.count() / 1000) +
           " seconds";
  return result.error + ": " + display_command;
}

}  // namespace vantrel
