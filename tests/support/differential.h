// Reads DER bytes as a certificate file's contents with both readers, the
// DER reader and libcrypto's decoder (the reference), and says where they
// disagree: acceptance, the refusal's words, or any extracted field.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::testing {

// "" when both readers agree; otherwise a one-line description.
std::string reader_difference(std::string_view der);

}  // namespace vantrel::testing
