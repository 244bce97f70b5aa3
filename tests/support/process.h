// Runs a program as a child process and captures its output and status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::pair<std::string, std::string>> env;  // added/overridden
  std::vector<std::string> unset_env;
  std::string cwd;
  // Sends SIGINT this many milliseconds after the start (0 = never).
  int sigint_after_ms = 0;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The same with standard output and error on a new pseudo-terminal, as in
// an interactive session: everything the program wrote is in `out` (the
// terminal turns "\n" into "\r\n"). sigint_after_ms is not supported.
ProcessResult run_in_terminal(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace vantrel::testing
