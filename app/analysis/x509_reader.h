// Reads one DER certificate with the bounds-checked DER reader: everything
// the analysis shows, taken from the bytes themselves. libcrypto is asked
// only for digests, for the size of keys it must load (DSA, explicit EC
// parameters, ...), to verify a certificate's signature with its own key and
// to write again a signature algorithm that is not in DER.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/der.h"
#include "app/core/records.h"

namespace vantrel {

// Where a part of the certificate lies in its DER bytes.
struct DerSpan {
  size_t offset = 0, length = 0;
};

// One attribute of a distinguished name, for comparing names.
struct NameAttribute {
  std::string type;    // OID contents
  std::string value;   // decoded text; "#" + hex of the contents for a BIT STRING
  bool comparable = true;  // false: a value that has no text form
  uint32_t rdn = 0;    // index of its RDN
};

struct ParsedCertificate {
  std::string der;         // the whole certificate
  long version = 0;        // as encoded: 0 is v1
  CertificateInfo info;    // label left to the caller (see certificate_info)
  int64_t not_before = 0, not_after = 0;
  int signature_hash_nid = 0;  // NID_undef (0) when none or unknown
  std::vector<NameAttribute> subject_attributes, issuer_attributes;
  DerSpan tbs, signature, spki;  // to-be-signed bytes, signature bits, SubjectPublicKeyInfo
  uint8_t signature_unused_bits = 0;
  int measured_key_id = 0;  // EVP_PKEY_RSA or EVP_PKEY_EC when the reader measured the key, else 0
  DerSpan rsa_modulus, rsa_exponent;  // of a measured RSA key
};

struct CertificateRead {
  std::optional<ParsedCertificate> certificate;
  std::string error;  // the reason, when there is no certificate
  bool structural = false;  // the encoding itself is refused (not a field's value)
  explicit operator bool() const { return certificate.has_value(); }
};

// The RFC 4514 text of a DER-encoded Name; nullopt when it is refused.
std::optional<std::string> render_name(der::Bytes name_der);

// "192.0.2.1" or the RFC 5952 form of an IPv6 address; nullopt unless the
// address is 4 or 16 bytes.
std::optional<std::string> ip_address_text(der::Bytes address);

// Key Usage flag names in display order ("DigitalSignature", ...).
std::vector<std::string> key_usage_names(const der::BitString& bits);

// Reads the first certificate in `der`. `exact`: bytes after it are an error
// ("extra data after the certificate"), as for a DER file; a PEM block may
// carry them.
CertificateRead read_certificate(der::Bytes der, bool exact);

// The certificate's metadata with its label: the alias when there is one,
// else the subject CN. Takes the info over: cert.info is left empty.
CertificateInfo certificate_info(ParsedCertificate&& cert, const std::optional<std::string>& alias);

// The certificate's own key verifies its signature: RSA (PKCS#1 v1.5) and
// EC keys by the signature alone, Ed25519 and Ed448 keys only when subject
// equals issuer; any other key, or one that cannot be loaded, is judged by
// the names alone (attribute by attribute, values compared as text).
bool is_self_signed(const ParsedCertificate& cert);

// ---- pieces shared with the request reader (csr_reader.h) ----------------

// A refusal met while reading a field: read_certificate turns it into an
// error text; the readers below throw it.
struct Refusal {
  std::string why;
  bool structural = false;
  std::string reason;  // structural: the innermost fault in libcrypto's words
};

// The libcrypto NID of OID contents (NID_undef when unknown).
int nid_of(der::Bytes oid);

// Extension values as libcrypto's decoders take them; throw Refusal on a
// value they refuse. The Extended Key Usage names are the certificate
// display's.
std::vector<std::string> read_key_usage(der::Bytes value);
std::vector<std::string> read_extended_key_usage(der::Bytes value);
SubjectAltNames read_subject_alt_names(der::Bytes value);

// Constructed string contents: the primitive pieces joined into `out`;
// false when malformed or nested too deep.
bool collect(der::Bytes contents, int depth, std::string& out);
// The same, nullptr when read, else the fault in libcrypto's words
// ("nested asn1 string", "unexpected eoc", "too long", ...).
const char* collect_fault(der::Bytes contents, int depth, std::string& out);
// A value of type ANY as libcrypto's decoder takes it.
bool valid_any(const der::Element& e);
// An AlgorithmIdentifier: OID and optional parameters, nothing after.
bool valid_algorithm(const der::Element& e);

// The size of an EC key on a named curve given as an uncompressed point on
// the curve; nullopt otherwise (left to libcrypto).
std::optional<int> plain_ec_key_bits(const der::Element& params, const der::BitString& point);

}  // namespace vantrel
