// The run driver: the application's main sequence. Returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/console.h"
#include "app/core/process_runner.h"

namespace vantrel {

// One whole run. argv includes the program name; the console's streams are
// where the run writes, runner starts the external tools, clock tells the
// time. The settings and the analysis context live for this call only.
int run_main(const std::vector<std::string>& argv, Console& console, ProcessRunner& runner, Clock clock = {});

}  // namespace vantrel
