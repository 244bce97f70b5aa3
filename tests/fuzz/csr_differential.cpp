// Feeds the same bytes, as a request file, to the request analysis on the
// DER reader and to the one libcrypto's decoder fed (the tests' reference
// copy): any difference in what they print, register or report is a finding
// (the input is kept by libFuzzer as the reproducer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/csr_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff =
      vantrel::testing::request_difference(std::string(reinterpret_cast<const char*>(data), size));
  if (!diff.empty()) {
    std::fprintf(stderr, "the request analyses differ:\n%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
