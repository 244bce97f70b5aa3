#include "app/core/clock.h"

#include <chrono>

namespace vantrel {

namespace {
std::optional<int64_t> g_override;
}

int64_t now_utc_us() {
  if (g_override) return *g_override;
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void set_clock_override(std::optional<int64_t> utc_us) { g_override = utc_us; }

}  // namespace vantrel
