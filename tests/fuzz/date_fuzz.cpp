// The --date parser on arbitrary text, and the parsed reference instant
// used the way the run uses it: expiry verdicts of certificates from the
// first to the last representable year.
#include <stdexcept>
#include <string>

#include "app/analysis/checks.h"
#include "app/core/console.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t reference = 0;
  try {
    reference = _parse_reference_date(std::string(as_text(data, size)), kFuzzNow);
  } catch (const std::invalid_argument&) {
    return 0;  // reported to the user by the driver
  }
  // 0001-01-01, 1970-01-01, now, 9999-12-31T23:59:59Z.
  const Palette palette = builtin_palette();
  DiscardStream out;
  for (int64_t expiry : {int64_t{-62135596800}, int64_t{0}, kFuzzNow, int64_t{253402300799}})
    out << difference_between_dates(palette, kFuzzNow, expiry, "certificate", "alias", "01", 1, reference).message;
  return 0;
}
