// The clock seam: the current instant, overridable by tests.
#pragma once

#include <cstdint>
#include <optional>

namespace vantrel {

// Current UTC time in microseconds since the epoch.
int64_t now_utc_us();
inline int64_t now_utc_seconds() { return now_utc_us() / 1000000; }
void set_clock_override(std::optional<int64_t> utc_us);

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

}  // namespace vantrel
