// Metadata extraction from one parsed X.509 certificate, and the DN helpers.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"

namespace vantrel {

// RFC 4514 rendering (most specific RDN first, keywords CN L ST O OU C STREET
// DC UID, dotted OIDs otherwise, e-mail OID rewritten to emailAddress).
std::string render_dn(const X509_NAME* name);

// Throws std::runtime_error on anything the X.509 layer refuses.
CertificateInfo _extract_certificate_info(X509* cert, const std::optional<std::string>& alias);

struct CertificateExtensions {
  std::vector<std::string> key_usage;
  std::vector<std::string> extended_key_usage;
  SubjectAltNames subject_alternative_name;
  BasicConstraints basic_constraints;
};
CertificateExtensions _extract_certificate_extensions(X509* cert);

// One subject alternative name of a kind the tool shows.
struct AltName {
  enum class Kind { Dns, Ip, Email, Uri };
  Kind kind;
  std::string value;
};
// nullopt for the kinds not shown (directory names, registered IDs, ...);
// throws std::runtime_error for an IP address that is neither 4 nor 16 bytes.
std::optional<AltName> _alt_name(const GENERAL_NAME* name);
void _add_alt_name(SubjectAltNames& names, const AltName& name);

// Key Usage flag names in table order from the extension's bit string.
std::vector<std::string> _parse_key_usage_flags(const ASN1_BIT_STRING* usage);

std::optional<bool> get_basic_constraints_ca(X509* cert);
bool _is_self_signed(X509* cert);
// NID of the hash of the certificate's signature (RSA-PSS: the hash in its
// parameters); NID_undef for Ed25519/Ed448 and unknown algorithms.
int _signature_hash_nid(X509* cert);

// Stored signature algorithm name of a signature NID ("sha256WithRSA",
// "ecdsa-with-SHA256", "rsassaPss", ...; "Unknown OID" otherwise).
std::string signature_algorithm_name(int nid);

std::string _parse_dn_field(const std::string& attr, const std::string& dn);
std::string _dn_to_label(const std::string& dn);

// Text without leading and trailing white space (Unicode white space included).
std::string_view _strip_ws(std::string_view text);

// Lower-cased text: ASCII and other UTF-8 characters alike; invalid bytes
// are kept as they are.
std::string lower_text(std::string_view text);

// notBefore / notAfter as seconds since the epoch (UTC).
int64_t cert_not_before(const X509* cert);
int64_t cert_not_after(const X509* cert);

}  // namespace vantrel
