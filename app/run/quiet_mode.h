// Quiet mode: standard output goes to a null sink for the whole run while
// the console's real_stdout() still reaches the user.
#pragma once

#include <memory>

#include "app/core/console.h"

namespace vantrel {

class QuietMode {
 public:
  // When the console writes the process's standard output, descriptor 1 is
  // pointed at /dev/null, so that nothing any library prints gets through;
  // otherwise (tests) the console's stream is swapped for a null stream.
  explicit QuietMode(Console& console);
  ~QuietMode();  // leave()
  QuietMode(const QuietMode&) = delete;
  QuietMode& operator=(const QuietMode&) = delete;

  // Puts standard output back; safe to call more than once.
  void leave();

 private:
  struct State;
  Console& console_;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel
