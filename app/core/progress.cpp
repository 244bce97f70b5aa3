/*
 * Draws a one-line progress bar that redraws itself in place with a carriage return, and closes
 * the line with a check mark once current equals total.
 */
#include "app/core/progress.h"

#include <algorithm>
#include <ostream>

#include "app/core/paths.h"

namespace vantrel {

namespace {

constexpr int _PROGRESS_THRESHOLD = 10;
constexpr int BAR_WIDTH = 20;

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace

void _quiet_progress(const AnalysisContext& _ctx, int current, int total, const std::string& label) {
  if (!_ctx._quiet_mode || total <= _PROGRESS_THRESHOLD || !_ctx.console.real_stdout_is_terminal()) return;
  std::ostream& os = _ctx.real_stdout();
  // The filled cells are scaled in long long: 7 of 14 gives 20*7/14 = 10 cells. Clamping keeps
  // current values outside 0..total within the bar.
  int filled = total == 0 ? 0 : static_cast<int>(static_cast<long long>(BAR_WIDTH) * current / total);
  filled = std::clamp(filled, 0, BAR_WIDTH);
  std::string line = "  Analysing '" + (label.empty() ? std::string() : base_name(label)) + "'  [" +
                     repeat("·", filled) + repeat("∙", BAR_WIDTH - filled) + "]  " +
                     std::to_string(current) + "/" + std::to_string(total);
  if (current != total) os << "\r" << line;
  else os << "\r" << line << "  ✔\n";
  os.flush();
}

}  // namespace vantrel
