// Runs the whole command line in-process with captured console streams.
#pragma once

#include <string>
#include <vector>

namespace vantrel::testing {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// args exclude the program name ("vantrel" is used).
CliResult run_cli(const std::vector<std::string>& args);

}  // namespace vantrel::testing
