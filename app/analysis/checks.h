// Verdicts on a certificate and the wording of diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/core/console.h"

namespace vantrel {

inline constexpr int WEAK_KEY_THRESHOLD = 1048;
inline constexpr int MIN_EC_KEY_SIZE = 224;

inline const std::string MSG_WEAK_KEY_DETAIL =
    "uses a {key_size}-bit {key_algo} key which is considered a security risk and is disabled.";
inline const std::string MSG_WEAK_KEY_SUFFIX = "key — security risk";
inline const std::string MSG_WEAK_KEY_TOOLTIP =
    "Security risk — {key_size}-bit key is below minimum {min_size} bits";
inline const std::string MSG_DSA_SHA256_DETAIL =
    "uses the SHA256withDSA signature algorithm, which is considered a security risk and is disabled.";
inline const std::string MSG_SELF_SIGNED_DETAIL = "is self-signed.";
inline const std::string MSG_SELF_SIGNED_NON_CA = "Self-signed certificate (non-CA)";
inline const std::string MSG_CA_FLAG_MISSING = "CA flag is None — Basic Constraints extension absent";

// (hash_name, status) of a signature's hash NID (NID_undef: none known),
// with status OK, Weak, Insecure, Check or Unknown.
std::pair<std::string, std::string> check_cert_strength(int hash_nid);

struct SignatureIssue {
  std::string severity;
  std::string detail;
};
std::optional<SignatureIssue> _signature_issue(const std::string& status, const std::string& hash_name);
std::string _signature_action_message(const std::string& status, const std::string& hash_name);
std::string _weak_key_detail(int key_size, const std::string& key_algo);
std::string _weak_key_action_message(int key_size, const std::string& key_algo);
std::string _self_signed_detail();
std::string _ca_flag_missing_message();

// The one weak-key judgement, used by the audit, the chaining summaries, the
// actions, the HTML report and the request reader: an EC key below 224 bits;
// any other key of at most WEAK_KEY_THRESHOLD bits, Edwards keys excepted.
// Who signed the certificate plays no part.
bool is_weak_key(int key_size, const std::string& key_algo);

std::string _certificate_ref(std::optional<int> cert_count, const std::string& alias,
                             const std::string& serial = "");
std::string _format_issue(const Palette& c_colors, const std::string& severity, const std::string& subject,
                          const std::string& detail);
std::string _plural(long n, const std::string& singular, const std::string& plural = "");

// A diagnostic as a value: its severity word and its rendered text.
struct Diagnostic {
  std::string severity;
  std::string text;
};

struct ExpiryResult {
  std::string message;
  std::string colour;
  std::string severity;  // SEVERITY_ERROR, SEVERITY_WARNING or SEVERITY_INFO
};
// Instants are seconds since the epoch, UTC; reference absent = now.
ExpiryResult difference_between_dates(const Palette& c_colors, int64_t now, int64_t expiration_date, const std::string& label,
                                      const std::string& alias, const std::string& serial_number,
                                      std::optional<int> cert_count,
                                      std::optional<int64_t> reference_date = std::nullopt);
// Throws std::invalid_argument with the "Invalid --date value: ..." message.
int64_t _parse_reference_date(const std::optional<std::string>& date_arg, int64_t now);

}  // namespace vantrel
