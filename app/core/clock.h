// The clock of a run: the current instant, fixed by tests.
#pragma once

#include <cstdint>
#include <optional>

namespace vantrel {

struct Clock {
  // When set, the instant every reading returns (UTC microseconds).
  std::optional<int64_t> fixed_us;

  // Current UTC time in microseconds since the epoch.
  int64_t now_us() const;
  int64_t now_seconds() const { return now_us() / 1000000; }
};

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

}  // namespace vantrel
