// Feeds the same bytes to the DER reader and to libcrypto's decoder with the
// extraction built on it: any difference in what they accept or read is a
// finding (the input is kept by libFuzzer as the reproducer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff =
      vantrel::testing::reader_difference(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!diff.empty()) {
    std::fprintf(stderr, "the readers differ:\n%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
