// Placeholder; replaced by the full checks.
#include "app/analysis/checks.h"

namespace vantrel {

std::pair<std::string, std::string> check_cert_strength(X509*) { return {"Unknown", "Unknown"}; }
std::optional<SignatureIssue> _signature_issue(const std::string&, const std::string&) { return std::nullopt; }
std::string _signature_action_message(const std::string&, const std::string&) { return ""; }
std::string _weak_key_detail(int, const std::string&) { return ""; }
std::string _weak_key_action_message(int, const std::string&) { return ""; }
std::string _self_signed_detail() { return MSG_SELF_SIGNED_DETAIL; }
std::string _ca_flag_missing_message() { return MSG_CA_FLAG_MISSING; }
bool is_weak_key(int key_size, const std::string& sig) {
  return key_size <= WEAK_KEY_THRESHOLD && sig != "ecdsa-with-SHA256" && sig != "ecdsa-with-SHA384";
}
std::string _certificate_ref(std::optional<int>, const std::string&, const std::string&) { return "Certificate"; }
std::string _format_issue(const std::string&, const std::string& subject, const std::string& detail) {
  return subject + " Detail: " + detail;
}
std::string _plural(long n, const std::string& singular, const std::string& plural) {
  if (n == 1 || n == -1) return singular;
  return plural.empty() ? singular + "s" : plural;
}
ExpiryResult difference_between_dates(int64_t, const std::string&, const std::string&, const std::string&,
                                      std::optional<int>, std::optional<int64_t>) { return {}; }
std::string _expiry_severity(const std::string&, const std::string&, const std::string& severity) {
  return severity.empty() ? "INFO" : severity;
}
int64_t _parse_reference_date(const std::optional<std::string>&) { return 0; }

}  // namespace vantrel
