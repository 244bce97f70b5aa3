/*
 * Decodes one certificate's DER bytes in two ways and reduces each to an Outcome: libcrypto with
 * the reference extraction, and the application's DER reader. describe turns an Outcome into one
 * line holding every compared field, or the refusal text, and reader_difference compares the two
 * lines. One mismatch is forgiven: the reader refusing bytes that really contain an indefinite
 * length.
 */
#include "tests/support/differential.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sstream>

#include "app/analysis/checks.h"
#include "app/analysis/x509_reader.h"
#include "app/core/openssl_util.h"
#include "tests/support/reference_x509.h"

namespace vantrel::testing {
namespace {

struct Outcome {
  bool accepted = false;
  std::string error;
  CertificateInfo info;
  int64_t not_before = 0, not_after = 0;
  long version = 0;
  int hash_nid = 0;
  bool self_signed = false;
  // This is hashed with SHA-256 into the description, so the encodings are compared without
  // printing them.
  std::string der;  // the DER form fingerprints are taken over
};

std::string digest_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte gives two lowercase hex digits, high nibble first, so 0xa5 becomes "a5".
  for (unsigned int k = 0; k < len; ++k) {
    out += hex[md[k] >> 4];
    out += hex[md[k] & 15];
  }
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "|";
  return out;
}

std::string describe(const Outcome& o) {
  if (!o.accepted) return "refused: " + o.error;
  std::ostringstream s;
  const CertificateInfo& i = o.info;
  // Absent optional fields print "-" and booleans print "1" or "0", so an absent CA flag and a
  // false one stay distinct.
  s << "v" << o.version << " serial=" << i.serial_number << " subject=" << i.subject << " issuer=" << i.issuer
    << " cn=" << i.cn.value_or("-") << " key=" << i.key_algo << "/" << i.key_size << " sig=" << i.signature_algorithm
    << " hash=" << o.hash_nid << " ku=" << join(i.key_usage) << " eku=" << join(i.extended_key_usage)
    << " dns=" << join(i.subject_alternative_name.dns) << " ip=" << join(i.subject_alternative_name.ip)
    << " email=" << join(i.subject_alternative_name.email) << " uri=" << join(i.subject_alternative_name.uri)
    << " bc=" << i.basic_constraints.present << "/"
    << (i.basic_constraints.ca ? (*i.basic_constraints.ca ? "1" : "0") : "-") << "/"
    << (i.basic_constraints.path_length ? std::to_string(*i.basic_constraints.path_length) : "-")
    << " ca_flag=" << (i.ca_flag ? (*i.ca_flag ? "1" : "0") : "-") << " nb=" << o.not_before
    << " na=" << o.not_after << " self=" << o.self_signed << " sha256=" << digest_hex(o.der);
  return s.str();
}

// The reference: today's decoder and extraction, in the order the analysis
// met their faults (decoding, trailing bytes, fields, notAfter, notBefore).
Outcome reference_outcome(std::string_view der) {
  Outcome o;
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  // d2i_X509 advances p past the bytes it consumed, and the trailing-data check below relies on
  // that.
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    o.error = openssl_error_text("invalid DER certificate");
    return o;
  }
  if (p != end) {
    o.error = "extra data after the certificate";
    return o;
  }
  try {
    o.info = reference::_extract_certificate_info(cert.get(), std::nullopt);
    // The first of these calls to throw decides the refusal text; the calls after it are not
    // reached.
    o.not_after = reference::cert_not_after(cert.get());
    o.not_before = reference::cert_not_before(cert.get());
  } catch (const std::exception& e) {
    o.error = e.what();
    return o;
  }
  o.accepted = true;
  o.version = X509_get_version(cert.get());
  o.hash_nid = reference::_signature_hash_nid(cert.get());
  unsigned char* der_form = nullptr;
  // If re-encoding fails, der stays empty and the digest is then taken over no bytes.
  const int der_len = i2d_X509(cert.get(), &der_form);
  if (der_len > 0) o.der.assign(reinterpret_cast<char*>(der_form), static_cast<size_t>(der_len));
  OPENSSL_free(der_form);
  o.self_signed = reference::_is_self_signed(cert.get());
  ERR_clear_error();
  return o;
}

Outcome reader_outcome(std::string_view der) {
  Outcome o;
  CertificateRead read = read_certificate(der::Bytes(reinterpret_cast<const uint8_t*>(der.data()), der.size()), true);
  if (!read) {
    o.error = read.error;
    return o;
  }
  ParsedCertificate& c = *read.certificate;
  o.accepted = true;
  o.info = certificate_info(std::move(c), std::nullopt);
  o.not_before = c.not_before;
  o.not_after = c.not_after;
  o.version = c.version;
  o.hash_nid = c.signature_hash_nid;
  o.self_signed = is_self_signed(c);
  o.der = c.der;
  return o;
}

// True when an element of `der` has an indefinite length (BER), at any
// depth: inside constructed elements, and inside primitive ones whose
// contents are elements themselves (extension values).
bool has_indefinite_length(std::string_view der, int depth = 0) {
  size_t p = 0;
  // Nesting deeper than 64 levels is not scanned and counts as holding no indefinite length.
  while (p < der.size() && depth < 64) {
    const bool constructed = (der[p] & 0x20) != 0;
    // A low tag of 0x1f is the high-tag-number form: the tag goes on through bytes whose top bit
    // is set and ends with a byte whose top bit is clear.
    if ((der[p++] & 0x1f) == 0x1f)
      while (p < der.size() && (der[p++] & 0x80) != 0) {
      }
    // Running out of bytes here, or meeting a length too large for the data, ends the scan with no
    // indefinite length found.
    if (p >= der.size()) return false;
    const auto lead = static_cast<unsigned char>(der[p++]);
    // A length byte of exactly 0x80 is the indefinite form; for example, 30 80 opens a SEQUENCE of
    // unknown length.
    if (lead == 0x80) return true;
    size_t length = lead;
    // In the long form, the low bits count the length bytes that follow, read big-endian, so 82 01
    // 00 gives 256.
    if (lead > 0x80) {
      length = 0;
      for (size_t n = lead & 0x7f; n > 0 && p < der.size(); --n)
        length = (length << 8) | static_cast<unsigned char>(der[p++]);
      if (length > der.size()) return false;
    }
    if (length > der.size() - p) return false;
    // Constructed contents are always searched, and primitive contents of two or more bytes are
    // searched too, since they may hold encoded elements. For example, 30 03 02 01 05 recurses
    // into 02 01 05, whose one-byte content is not searched, and the result is false.
    if ((constructed || length >= 2) && has_indefinite_length(der.substr(p, length), depth + 1)) return true;
    p += length;
  }
  return false;
}

}  // namespace

std::string reader_difference(std::string_view der) {
  const Outcome want = reference_outcome(der), got = reader_outcome(der);
  // The one difference by design: an indefinite length (BER) is not DER;
  // libcrypto's decoder reads it, the reader refuses the certificate (the
  // reason inside an extension value: "missing eoc").
  const bool ber_refusal = got.error == "nested asn1 error" || got.error.ends_with(": missing eoc");
  // The mismatch is forgiven only when the reader refused with one of those reasons and the bytes
  // really hold an indefinite length; any other refusal is still compared.
  if (!got.accepted && ber_refusal && has_indefinite_length(der)) return "";
  const std::string a = describe(want), b = describe(got);
  if (a == b) return "";
  return "reference: " + a + "\n   reader: " + b;
}

}  // namespace vantrel::testing
