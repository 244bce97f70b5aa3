// Runs the signing-request analysis on a file's bytes twice, once as it
// reads requests (the DER reader) and once as libcrypto's decoder read them
// (the reference), and says where the two differ: the lines printed, the
// registry entry, the diagnostics and the actions.
#pragma once

#include <string>

namespace vantrel::testing {

// "" when both analyses agree; otherwise both, described.
std::string request_difference(const std::string& file_bytes);

}  // namespace vantrel::testing
