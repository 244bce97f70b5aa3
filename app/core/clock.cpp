/*
 * Gives the run's current instant, which tests can fix, and turns a civil date into a day count
 * since 1970-01-01.
 */
#include "app/core/clock.h"

#include <chrono>

namespace vantrel {

int64_t Clock::now_us() const {
  if (fixed_us) return *fixed_us;
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Counts in 400-year eras of 146097 days with March as the first month, so the leap day ends a
// year; 1970-01-01 gives y=1969, era 4, doe 135080, and 584388+135080-719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace vantrel
