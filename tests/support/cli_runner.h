// Runs the whole command line in-process with captured console streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// args exclude the program name ("vantrel" is used); now_us fixes the clock.
CliResult run_cli(const std::vector<std::string>& args, std::optional<int64_t> now_us = std::nullopt);

}  // namespace vantrel::testing
