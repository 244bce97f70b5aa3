// Mints X.509 certificates and signing requests in memory with libcrypto, so
// that tests can reach every branch of the analysis without fixture files that
// expire. Fill a CertSpec (every field has a usable default) and call
// mint_cert; chains are built by pointing `issuer` at an already minted cert.
//
//   using namespace vantrel::testing;
//   CertSpec root;  root.subject = dn({{"O", "Acme"}, {"CN", "Root"}});
//   root.basic_constraints = BasicConstraintsSpec{true, 1};
//   MintedCert r = mint_cert(root);
//   CertSpec leaf;  leaf.subject = dn({{"CN", "www"}});  leaf.issuer = &r;
//   leaf.san.dns = {"www.example.org"};
//   MintedCert l = mint_cert(leaf);
//   std::string pem = to_pem(l.cert.get());
#pragma once

#include "app/analysis/x509_reader.h"
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

struct X509Deleter { void operator()(X509* p) const { X509_free(p); } };
struct X509ReqDeleter { void operator()(X509_REQ* p) const { X509_REQ_free(p); } };
struct PKeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using X509ReqPtr = std::unique_ptr<X509_REQ, X509ReqDeleter>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

// The fixed instant that default validities are centred on:
// 2030-01-01T00:00:00Z. Tests pass it as the reference date.
inline constexpr int64_t kReferenceInstant = 1893456000;
inline constexpr int64_t kDay = 86400;

// ---- keys -----------------------------------------------------------------

enum class KeyType { RSA, EC_P192, EC_P256, EC_P384, EC_P521, DSA, Ed25519, Ed448 };

struct KeySpec {
  KeyType type = KeyType::RSA;
  int bits = 2048;  // RSA modulus / DSA prime size; ignored for the others
  bool operator<(const KeySpec& o) const {
    return std::pair(int(type), bits) < std::pair(int(o.type), o.bits);
  }
};

// A key of this kind. Generation is slow (DSA parameters, large RSA), so keys
// are made once per (KeySpec, slot) and shared; pass fresh = true for a key
// nobody else gets. mint_cert/mint_csr take slot 0, or slot 1 when slot 0 is
// the signer's key, so an issued certificate never shares its issuer's key.
PKeyPtr make_key(const KeySpec& spec, bool fresh = false, int slot = 0);

// ---- names ----------------------------------------------------------------

// One attribute: type as a short name ("CN", "emailAddress", "DC") or a
// dotted OID ("2.5.4.5"), value as UTF-8.
using Attribute = std::pair<std::string, std::string>;
// One RDN: several attributes make a multi-valued RDN (joined by "+").
using Rdn = std::vector<Attribute>;
// A name as a list of RDNs in encoding order, least specific first
// (C, O, ..., CN); renderers print it reversed.
using Name = std::vector<Rdn>;

// One single-valued RDN per attribute, in the order given.
Name dn(std::initializer_list<Attribute> attributes);

// ---- extensions -----------------------------------------------------------

// Key Usage bits by their position in the BIT STRING.
namespace ku {
inline constexpr unsigned digitalSignature = 1u << 0;
inline constexpr unsigned contentCommitment = 1u << 1;
inline constexpr unsigned keyEncipherment = 1u << 2;
inline constexpr unsigned dataEncipherment = 1u << 3;
inline constexpr unsigned keyAgreement = 1u << 4;
inline constexpr unsigned keyCertSign = 1u << 5;
inline constexpr unsigned cRLSign = 1u << 6;
inline constexpr unsigned encipherOnly = 1u << 7;
inline constexpr unsigned decipherOnly = 1u << 8;
}  // namespace ku

struct OtherName {
  std::string type_oid;    // e.g. "1.3.6.1.4.1.311.20.2.3" (UPN)
  std::string utf8_value;
};

struct SanSpec {
  std::vector<std::string> dns;
  std::vector<std::string> ip;      // "192.0.2.1", "2001:db8::1" (any text form)
  std::vector<std::string> email;
  std::vector<std::string> uri;
  std::vector<Name> directory_names;
  std::vector<OtherName> other_names;
  bool empty() const {
    return dns.empty() && ip.empty() && email.empty() && uri.empty() && directory_names.empty() &&
           other_names.empty();
  }
};

struct BasicConstraintsSpec {
  bool ca = false;
  std::optional<long> path_length;
  bool critical = true;
};

// An extension written verbatim: OID and the DER placed in extnValue. Use it
// for malformed or duplicated extensions.
struct RawExtension {
  std::string oid;
  std::string der;
  bool critical = false;
};
// A Basic Constraints extension whose value is not valid DER.
RawExtension malformed_basic_constraints();

struct ExtensionSpec {
  std::optional<unsigned> key_usage;     // ku:: bits; nullopt = no extension
  bool key_usage_critical = true;
  std::vector<std::string> extended_key_usage;  // short names or OIDs; empty = none
  SanSpec san;                                   // all empty = no extension
  std::optional<BasicConstraintsSpec> basic_constraints;
  std::vector<RawExtension> raw_extensions;      // appended after the others
};

// ---- signatures -----------------------------------------------------------

enum class Hash { MD5, SHA1, SHA224, SHA256, SHA384, SHA512, SHA3_256 };

struct SignatureSpec {
  Hash hash = Hash::SHA256;  // ignored for Ed25519/Ed448 signers
  bool rsa_pss = false;      // RSASSA-PSS with `hash` (RSA signer only)
};

// ---- certificates ---------------------------------------------------------

struct MintedCert;

struct CertSpec : ExtensionSpec {
  KeySpec key;                        // the subject key (shared, never the signer's), unless subject_key is set
  EVP_PKEY* subject_key = nullptr;    // not owned; up-referenced into the result
  Name subject = dn({{"CN", "test"}});
  // Signer: `issuer` (its subject becomes the issuer name and its key signs);
  // else issuer_name/signing_key when set; else self-signed.
  const MintedCert* issuer = nullptr;
  std::optional<Name> issuer_name;
  EVP_PKEY* signing_key = nullptr;    // not owned
  SignatureSpec signature;
  int64_t not_before = kReferenceInstant - 365 * kDay;  // epoch seconds
  int64_t not_after = kReferenceInstant + 365 * kDay;
  // Serial: raw big-endian content bytes win over hex when non-empty; the
  // bytes are stored as given (a leading 0x00 is kept in the encoding).
  std::string serial_hex = "01";
  std::vector<uint8_t> serial_bytes;
  int version = 3;                    // 1 writes a v1 certificate, no extensions
  bool tamper_signature = false;      // flip one bit of the signature
};

struct MintedCert {
  X509Ptr cert;
  PKeyPtr key;  // the subject's key pair
};

// Throws std::runtime_error with the OpenSSL error text on failure.
MintedCert mint_cert(const CertSpec& spec);

// ---- signing requests -----------------------------------------------------

struct CsrSpec : ExtensionSpec {
  KeySpec key;
  EVP_PKEY* subject_key = nullptr;  // not owned
  Name subject = dn({{"CN", "test"}});
  SignatureSpec signature;
  bool tamper_signature = false;
};

struct MintedCsr {
  X509ReqPtr req;
  PKeyPtr key;
};

MintedCsr mint_csr(const CsrSpec& spec);

// ---- encodings ------------------------------------------------------------

std::string to_pem(const X509* cert);
std::string to_der(const X509* cert);
std::string to_pem(const X509_REQ* req);
std::string to_der(const X509_REQ* req);
// Parses one certificate from DER (for round-trip checks); null on failure.
X509Ptr from_der(const std::string& der);
// The certificate read by the DER reader, as the file handlers read it;
// throws std::runtime_error with the reader's reason when it is refused.
ParsedCertificate parse_cert(const X509* cert);
// A PKCS#7 signed-data bundle holding the certificates in this order, as
// DER bytes or PEM text.
std::string to_pkcs7(const std::vector<const X509*>& certs, bool pem = false);

}  // namespace vantrel::testing
