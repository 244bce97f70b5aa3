// The run driver: the application's main sequence. Returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

// argv includes the program name.
int run_main(const std::vector<std::string>& argv);

}  // namespace vantrel
