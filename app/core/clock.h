// The clock seam: the current instant, overridable by tests.
#pragma once

#include <cstdint>
#include <optional>

namespace vantrel {

// Current UTC time in microseconds since the epoch.
int64_t now_utc_us();
inline int64_t now_utc_seconds() { return now_utc_us() / 1000000; }
void set_clock_override(std::optional<int64_t> utc_us);

}  // namespace vantrel
