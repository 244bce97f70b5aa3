// The certificate metadata as libcrypto's own decoder reads it (d2i_X509 and
// the extension decoders): the reference the DER reader is held to.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/records.h"

namespace vantrel::reference {

std::string render_dn(const X509_NAME* name);

// Throws std::runtime_error on anything the extraction refuses.
CertificateInfo _extract_certificate_info(X509* cert, const std::optional<std::string>& alias);

struct CertificateExtensions {
  std::vector<std::string> key_usage;
  std::vector<std::string> extended_key_usage;
  SubjectAltNames subject_alternative_name;
  BasicConstraints basic_constraints;
};
CertificateExtensions _extract_certificate_extensions(X509* cert);

struct AltName {
  enum class Kind { Dns, Ip, Email, Uri };
  Kind kind;
  std::string value;
};
std::optional<AltName> _alt_name(const GENERAL_NAME* name);
void _add_alt_name(SubjectAltNames& names, const AltName& name);
std::vector<std::string> _parse_key_usage_flags(const ASN1_BIT_STRING* usage);
std::optional<bool> get_basic_constraints_ca(X509* cert);

bool _is_self_signed(X509* cert);
int _signature_hash_nid(X509* cert);

// notBefore / notAfter as seconds since the epoch; throw when invalid.
int64_t cert_not_before(const X509* cert);
int64_t cert_not_after(const X509* cert);

}  // namespace vantrel::reference
