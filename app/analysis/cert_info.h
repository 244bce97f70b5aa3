// Text helpers of the certificate metadata: signature algorithm names, DN
// fields and labels, white space and case.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Stored signature algorithm name of a signature NID ("sha256WithRSA",
// "ecdsa-with-SHA256", "rsassaPss", ...; "Unknown OID" otherwise).
std::string signature_algorithm_name(int nid);

// The value of the first ATTR=value field of an RFC 4514 DN ("" when none).
std::string _parse_dn_field(const std::string& attr, const std::string& dn);
// The chaining label of a DN: its CN, else its first value, lower-cased,
// white space as "_".
std::string _dn_to_label(const std::string& dn);

// Text without leading and trailing white space (Unicode white space included).
std::string_view _strip_ws(std::string_view text);

// Lower-cased text: ASCII and other UTF-8 characters alike; invalid bytes
// are kept as they are.
std::string lower_text(std::string_view text);

}  // namespace vantrel
