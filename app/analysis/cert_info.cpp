// Placeholder; replaced by the full extraction.
#include "app/analysis/cert_info.h"

#include <stdexcept>

namespace vantrel {

std::string render_dn(const X509_NAME*) { return ""; }
CertificateInfo _extract_certificate_info(X509*, const std::optional<std::string>& alias) {
  CertificateInfo i;
  i.label = alias;
  return i;
}
CertificateExtensions _extract_certificate_extensions(X509*) { return {}; }
std::vector<std::string> _parse_key_usage_flags(const ASN1_BIT_STRING*) { return {}; }
std::optional<bool> get_basic_constraints_ca(X509*) { return std::nullopt; }
bool _is_self_signed(X509*) { return false; }
std::string _parse_dn_field(const std::string&, const std::string&) { return ""; }
std::string _dn_to_label(const std::string& dn) { return dn; }
int64_t cert_not_before(const X509*) { return 0; }
int64_t cert_not_after(const X509*) { return 0; }

}  // namespace vantrel
