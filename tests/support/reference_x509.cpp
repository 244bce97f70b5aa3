// The certificate metadata as libcrypto's own decoder reads it: the
// reference the tests hold the DER reader to (same records from the same
// bytes, same refusals).
#include "tests/support/reference_x509.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/analysis/cert_info.h"
#include "app/core/clock.h"
#include "app/core/digests.h"

namespace vantrel::reference {
namespace {

// ---- OpenSSL error text -----------------------------------------------------

// The first (innermost) OpenSSL reason in the queue, which is then cleared, or `fallback`.
std::string take_openssl_error(const char* fallback) {
  // The earliest queued error is used. Its reason string is preferred, and the full error string
  // is used when none exists. The queue is cleared either way.
  unsigned long e = ERR_peek_error();
  std::string reason;
  if (e != 0) {
    const char* r = ERR_reason_error_string(e);
    if (r) reason = r;
    else {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      reason = buf;
    }
  }
  ERR_clear_error();
  return reason.empty() ? fallback : reason;
}

// ---- names ------------------------------------------------------------------

const char* dn_keyword(int nid) {
  // RFC 4514 keywords. Other attribute types get a null result, so append_attribute writes their
  // dotted OID instead. Email, for example, is then renamed by render_dn.
  switch (nid) {
    case NID_commonName: return "CN";
    case NID_localityName: return "L";
    case NID_stateOrProvinceName: return "ST";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_countryName: return "C";
    case NID_streetAddress: return "STREET";
    case NID_domainComponent: return "DC";
    case NID_userId: return "UID";
    default: return nullptr;
  }
}

constexpr char kHex[] = "0123456789abcdef";

bool all_ascii(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

// Appends the entry's value as text: UTF-8 for the string types, "#" and hex
// digits for a BIT STRING. Throws when the value cannot be decoded.
void append_entry_value(std::string& out, const X509_NAME_ENTRY* entry) {
  // A BIT STRING gives its stored content bytes in hex. The five single-byte string types with
  // only ASCII bytes are copied as they are. Everything else is converted to UTF-8. Example: a
  // BMPString holding bytes 00 41 gives "A".
  const ASN1_STRING* d = X509_NAME_ENTRY_get_data(entry);
  const unsigned char* p = ASN1_STRING_get0_data(d);
  int n = ASN1_STRING_length(d);
  int type = ASN1_STRING_type(d);
  if (type == V_ASN1_BIT_STRING) {
    out += '#';
    for (int i = 0; i < n; ++i) {
      out += kHex[p[i] >> 4];
      out += kHex[p[i] & 0x0F];
    }
    return;
  }
  bool plain = type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING || type == V_ASN1_IA5STRING ||
               type == V_ASN1_NUMERICSTRING || type == V_ASN1_VISIBLESTRING;
  if (plain && all_ascii(p, n)) {
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    return;
  }
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, d);
  if (len < 0) throw std::runtime_error("Cannot decode name attribute: " + take_openssl_error("invalid string"));
  out.append(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
}

std::string entry_value(const X509_NAME_ENTRY* entry) {
  std::string v;
  append_entry_value(v, entry);
  return v;
}

// RFC 4514 value escaping.
void append_escaped(std::string& out, std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\': case '"': case '+': case ',': case ';': case '<': case '>':
        out += '\\';
        out += c;
        break;
      case '\0':
        out += "\\00";
        break;
      default:
        if ((i == 0 && (c == '#' || c == ' ')) || (i + 1 == v.size() && c == ' ')) out += '\\';
        out += c;
    }
  }
}

// The ASN.1 string types a name attribute's value is text in.
bool is_string_type(int type) {
  // A BIT STRING is not in this list. In rendered names it takes the DER-hex form, while equality
  // checks still compare it through append_entry_value's hex.
  switch (type) {
    case V_ASN1_UTF8STRING: case V_ASN1_PRINTABLESTRING: case V_ASN1_IA5STRING: case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING: case V_ASN1_T61STRING: case V_ASN1_VIDEOTEXSTRING: case V_ASN1_GRAPHICSTRING:
    case V_ASN1_GENERALSTRING: case V_ASN1_UNIVERSALSTRING: case V_ASN1_BMPSTRING:
      return true;
    default:
      return false;
  }
}

// RFC 4514 form of a value that is not a string: "#" and the hexadecimal of
// its whole DER encoding (tag and length included), never escaped.
void append_der_hex(std::string& out, const ASN1_STRING* value) {
  // A temporary ASN1_TYPE that borrows the value without copying, so the encoder writes its tag
  // and length too. Example: an OCTET STRING holding 01 02 gives "#04020102".
  ASN1_TYPE any{};
  any.type = ASN1_STRING_type(value);
  any.value.asn1_string = const_cast<ASN1_STRING*>(value);
  unsigned char* der = nullptr;
  int n = i2d_ASN1_TYPE(&any, &der);
  if (n <= 0) throw std::runtime_error("Cannot encode name attribute: " + take_openssl_error("invalid value"));
  out += '#';
  for (int i = 0; i < n; ++i) {
    out += kHex[der[i] >> 4];
    out += kHex[der[i] & 0x0F];
  }
  OPENSSL_free(der);
}

void append_attribute(std::string& out, const X509_NAME_ENTRY* entry, std::string& scratch) {
  const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(entry);
  if (const char* kw = dn_keyword(OBJ_obj2nid(obj))) {
    out += kw;
  } else {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    // OBJ_obj2txt returns the full text length, so text that did not fit is written again into a
    // buffer of that length plus one. A non-positive length gives empty text.
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) {
      std::string big(static_cast<size_t>(n > 0 ? n + 1 : 1), '\0');
      OBJ_obj2txt(big.data(), static_cast<int>(big.size()), obj, 1);
      out += big.c_str();
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
  }
  out += '=';
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  if (!is_string_type(ASN1_STRING_type(value))) {
    append_der_hex(out, value);
    return;
  }
  // scratch is reused across attributes so that each one's decoded text needs no new string.
  scratch.clear();
  append_entry_value(scratch, entry);
  append_escaped(out, scratch);
}

// Attribute-by-attribute equality: same RDN structure, each RDN holding the
// same (type, value) pairs, values compared as decoded text.
bool names_equal(const X509_NAME* a, const X509_NAME* b) {
  // Example: "CN=a+O=b" equals "O=b+CN=a", but "CN=a,O=b" does not equal "CN=a+O=b", because the
  // RDN boundaries differ. Values are compared as decoded text, so a PrintableString and a
  // UTF8String with the same text are equal. A value that cannot be decoded throws.
  const int n = X509_NAME_entry_count(a);
  if (n != X509_NAME_entry_count(b)) return false;
  auto starts_rdn = [](const X509_NAME* name, int k) {
    return k == 0 || X509_NAME_ENTRY_set(X509_NAME_get_entry(name, k)) !=
                         X509_NAME_ENTRY_set(X509_NAME_get_entry(name, k - 1));
  };
  // RDN boundaries must fall on the same entry indices in both names, so a's boundaries also
  // delimit b's.
  for (int k = 0; k < n; ++k)
    if (starts_rdn(a, k) != starts_rdn(b, k)) return false;
  for (int begin = 0; begin < n;) {
    int end = begin + 1;
    while (end < n && !starts_rdn(a, end)) ++end;
    // Within one RDN the attributes form a set: match each of a's in b's.
    for (int k = begin; k < end; ++k) {
      const X509_NAME_ENTRY* ea = X509_NAME_get_entry(a, k);
      const std::string va = entry_value(ea);
      bool found = false;
      for (int m = begin; m < end && !found; ++m) {
        const X509_NAME_ENTRY* eb = X509_NAME_get_entry(b, m);
        found = OBJ_cmp(X509_NAME_ENTRY_get_object(ea), X509_NAME_ENTRY_get_object(eb)) == 0 &&
                entry_value(eb) == va;
      }
      if (!found) return false;
    }
    begin = end;
  }
  return true;
}

// ---- algorithms ---------------------------------------------------------------


const char* eku_name(int nid) {
  // Extended key purposes with a fixed display name. Every other OID is shown as "Unknown OID".
  switch (nid) {
    case NID_server_auth: return "serverAuth";
    case NID_client_auth: return "clientAuth";
    case NID_code_sign: return "codeSigning";
    case NID_email_protect: return "emailProtection";
    case NID_time_stamp: return "timeStamping";
    case NID_OCSP_sign: return "OCSPSigning";
    case NID_ms_smartcard_login: return "msSmartcardLogin";
    case NID_pkInitKDC: return "pkInitKDC";
    default: return "Unknown OID";
  }
}

// ---- extensions ---------------------------------------------------------------

struct ExtensionName {
  // The extension's NID and the label used in error messages.
  int nid;
  const char* label;
};

// Decodes one extension. Null when absent; throws when duplicated or
// undecodable.
template <typename T>
std::unique_ptr<T, void (*)(T*)> decode_extension(X509* cert, ExtensionName ext, void (*free_fn)(T*)) {
  // X509_get_ext_d2i reports -1 in crit when the extension is absent and -2 when it occurs more
  // than once. Any other value with a null result means it was present but could not be decoded.
  int crit = -1;
  ERR_clear_error();
  auto* raw = static_cast<T*>(X509_get_ext_d2i(cert, ext.nid, &crit, nullptr));
  std::unique_ptr<T, void (*)(T*)> value(raw, free_fn);
  if (!raw) {
    if (crit == -1) {
      ERR_clear_error();
      return value;
    }
    if (crit == -2) {
      ERR_clear_error();
      throw std::runtime_error(std::string("Duplicate ") + ext.label + " extension");
    }
    throw std::runtime_error(std::string("Malformed ") + ext.label +
                             " extension: " + take_openssl_error("cannot be decoded"));
  }
  return value;
}

// Plain functions that fit the void(*)(T*) deleter type. The extended key usage stack is freed
// together with its objects.
void free_bit_string(ASN1_BIT_STRING* p) { ASN1_BIT_STRING_free(p); }
void free_eku(EXTENDED_KEY_USAGE* p) { sk_ASN1_OBJECT_pop_free(p, ASN1_OBJECT_free); }
void free_general_names(GENERAL_NAMES* p) { GENERAL_NAMES_free(p); }
void free_basic_constraints(BASIC_CONSTRAINTS* p) { BASIC_CONSTRAINTS_free(p); }

BasicConstraints read_basic_constraints(X509* cert) {
  BasicConstraints bc;
  auto v = decode_extension<BASIC_CONSTRAINTS>(cert, {NID_basic_constraints, "Basic Constraints"},
                                               free_basic_constraints);
  // A certificate without the extension returns the default BasicConstraints, with present false.
  if (!v) return bc;
  bc.present = true;
  bc.ca = v->ca != 0;
  if (v->pathlen) {
    long len = ASN1_INTEGER_get(v->pathlen);
    // A negative path length, or one ASN1_INTEGER_get cannot read (it returns -1 then), is
    // refused.
    if (len < 0) {
      ERR_clear_error();
      throw std::runtime_error("Malformed Basic Constraints extension: invalid path length");
    }
    bc.path_length = len;
  }
  return bc;
}

// RFC 5952 text of a 16-byte IPv6 address: lower-case hex without leading
// zeros, the first longest run (two groups or more) of zero groups as "::",
// IPv4-mapped addresses with a dotted-quad tail.
std::string ipv6_text(const unsigned char* b) {
  // Example: 2001:db8:0:0:0:0:0:1 gives "2001:db8::1". A single zero group stays "0". Of two equal
  // runs the first wins, because only a strictly longer run replaces the best. All zeros give
  // "::".
  char buf[INET6_ADDRSTRLEN];
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, mapped, 12) == 0) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return buf;
  }
  unsigned g[8];
  for (int i = 0; i < 8; ++i) g[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8;) {
    if (i == best) {
      out += "::";
      i += best_len;
      continue;
    }
    // No separator is added right after "::", so "::" is never followed by a third colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    ++i;
  }
  return out;
}

std::string ip_text(const ASN1_OCTET_STRING* ip) {
  const unsigned char* p = ASN1_STRING_get0_data(ip);
  int n = ASN1_STRING_length(ip);
  // Only 4- and 16-byte addresses are accepted. Any other length makes the whole Subject
  // Alternative Name extension fail.
  if (n == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return buf;
  }
  if (n == 16) return ipv6_text(p);
  throw std::runtime_error("Malformed Subject Alternative Name extension: invalid IP address length " +
                           std::to_string(n));
}

std::string ia5_text(const ASN1_IA5STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// Lower-case hex digits without leading zeros ("-" first when negative).
std::string serial_hex(const ASN1_INTEGER* serial) {
  // The content bytes hold the magnitude, and the sign comes from the type. Example: bytes 00 0a
  // 1b give "a1b". All-zero or empty content gives "0".
  const unsigned char* p = ASN1_STRING_get0_data(serial);
  const int n = ASN1_STRING_length(serial);
  std::string out;
  out.reserve(static_cast<size_t>(n) * 2 + 1);
  if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) out += '-';
  int k = 0;
  while (k < n && p[k] == 0) ++k;
  if (k == n) {
    out += '0';
    return out;
  }
  if (p[k] < 0x10) out += kHex[p[k++]];
  for (; k < n; ++k) {
    out += kHex[p[k] >> 4];
    out += kHex[p[k] & 0x0F];
  }
  return out;
}

// ---- validity -----------------------------------------------------------------


int64_t asn1_time_seconds(const ASN1_TIME* t, const char* which) {
  // Throws for a missing time or one ASN1_TIME_to_tm cannot read. Otherwise the result is the day
  // count from days_from_civil times 86400 plus the time of day.
  struct tm tm {};
  if (!t || !ASN1_TIME_to_tm(t, &tm)) {
    ERR_clear_error();
    throw std::runtime_error(std::string("Invalid ") + which + " time in certificate");
  }
  return days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday)) *
             86400 +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// ---- self-signature -------------------------------------------------------------

// Locates the TBSCertificate (first element of the outer SEQUENCE) in DER.
bool tbs_span(const unsigned char* der, size_t len, size_t& off, size_t& tbs_len) {
  // Reads one SEQUENCE header: tag 0x30, then a short length or a long one of 1 to 4 bytes. It
  // fails when the content would run past len.
  auto header = [&](size_t pos, size_t& content_off, size_t& content_len) -> bool {
    if (pos + 2 > len || der[pos] != 0x30) return false;
    size_t l = der[pos + 1];
    size_t p = pos + 2;
    if (l & 0x80) {
      size_t k = l & 0x7F;
      if (k == 0 || k > 4 || p + k > len) return false;
      l = 0;
      for (size_t i = 0; i < k; ++i) l = (l << 8) | der[p + i];
      p += k;
    }
    if (l > len - p) return false;
    content_off = p;
    content_len = l;
    return true;
  };
  size_t outer_off, outer_len, inner_off, inner_len;
  if (!header(0, outer_off, outer_len) || !header(outer_off, inner_off, inner_len)) return false;
  off = outer_off;
  // The span covers the inner header and its content. Example: 30 82 03 10 30 82 02 f8 gives off 4
  // and tbs_len 4 + 0x2f8.
  tbs_len = inner_off - outer_off + inner_len;
  return true;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Checks the certificate's signature against its own key. The result is false for an unknown
// digest, an encoding failure, or a bad signature. Ed25519 and Ed448 are verified without a digest
// (md stays null).
bool verify_own_signature(X509* cert, EVP_PKEY* key, int key_id) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert);
  if (!sig) return false;

  const EVP_MD* md = nullptr;
  if (key_id != EVP_PKEY_ED25519 && key_id != EVP_PKEY_ED448) {
    int mdnid = _signature_hash_nid(cert);
    if (mdnid == NID_undef) return false;
    md = fetched_digest_by_nid(mdnid);
    if (!md) return false;
  }

  // The to-be-signed bytes as they were encoded (the cached encoding), so
  // that the check does not depend on a re-encoding of the certificate.
  thread_local std::vector<unsigned char> der;
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return false;
  der.resize(static_cast<size_t>(n));
  unsigned char* p = der.data();
  if (i2d_X509(cert, &p) != n) return false;
  size_t off = 0, tbs_len = 0;
  if (!tbs_span(der.data(), der.size(), off, tbs_len)) return false;

  // One context per thread, reused and reset on every call. The thread_local der buffer is reused
  // the same way.
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  EVP_MD_CTX_reset(ctx.get());
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) <= 0) return false;
  // RSA keys are checked with PKCS #1 v1.5 padding. EC keys use the default ECDSA verification.
  if (key_id == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) return false;
  return EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(sig), static_cast<size_t>(ASN1_STRING_length(sig)),
                          der.data() + off, tbs_len) == 1;
}

}  // namespace

int _signature_hash_nid(X509* cert) {
  int mdnid = NID_undef, pknid = NID_undef;
  // The signature OID names its hash for every algorithm but RSA-PSS (hash in
  // the parameters) and the Edwards curves (no separate hash). The full
  // signature info is avoided otherwise: it decodes every extension and
  // hashes the certificate.
  if (OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdnid, &pknid) && mdnid != NID_undef) return mdnid;
  // Cleared because the table lookup may have written a value even when it gave no digest. Ed25519
  // and Ed448 end with NID_undef.
  mdnid = NID_undef;
  if (X509_get_signature_nid(cert) == NID_rsassaPss &&
      !X509_get_signature_info(cert, &mdnid, nullptr, nullptr, nullptr))
    mdnid = NID_undef;
  ERR_clear_error();
  return mdnid;
}

// RFC 4514 order: the last RDN comes first. Consecutive entries with the same set index form one
// RDN, joined by '+' in stored order. Example: entries C=US, O=Ex, CN=a in three sets give
// "CN=a,O=Ex,C=US". A null name gives "".
std::string render_dn(const X509_NAME* name) {
  std::string out;
  if (!name) return out;
  out.reserve(128);
  std::string scratch;
  int i = X509_NAME_entry_count(name) - 1;
  bool first = true;
  while (i >= 0) {
    int set = X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i));
    int start = i;
    while (start > 0 && X509_NAME_ENTRY_set(X509_NAME_get_entry(name, start - 1)) == set) --start;
    if (!first) out += ',';
    first = false;
    for (int j = start; j <= i; ++j) {
      if (j > start) out += '+';
      append_attribute(out, X509_NAME_get_entry(name, j), scratch);
    }
    i = start - 1;
  }
  static constexpr std::string_view kEmailOid = "1.2.840.113549.1.9.1=";
  static constexpr std::string_view kEmail = "emailAddress=";
  // The search resumes after the inserted keyword, so each email attribute is renamed once.
  for (size_t pos = out.find(kEmailOid); pos != std::string::npos; pos = out.find(kEmailOid, pos + kEmail.size()))
    out.replace(pos, kEmailOid.size(), kEmail);
  return out;
}

CertificateInfo _extract_certificate_info(X509* cert, const std::optional<std::string>& alias) {
  if (!cert) throw std::runtime_error("No certificate");
  CertificateInfo info;
  info.subject = render_dn(X509_get_subject_name(cert));
  info.issuer = render_dn(X509_get_issuer_name(cert));
  // An empty result leaves info.cn unset. The label is then the alias, or else that CN.
  std::string cn = _parse_dn_field("CN", info.subject);
  if (!cn.empty()) info.cn = std::move(cn);
  info.label = alias ? alias : info.cn;

  info.serial_number = serial_hex(X509_get0_serialNumber(cert));

  ERR_clear_error();
  // A key the library cannot load (an unknown algorithm, DSA parameters
  // inherited from the issuer) is an unknown key of no measurable size; the
  // rest of the certificate is read as usual.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) ERR_clear_error();
  // RSA-PSS keys are reported as RSA. Ed25519, Ed448 and keys that cannot be loaded become
  // "Unknown" with size 0.
  switch (key ? EVP_PKEY_get_base_id(key) : EVP_PKEY_NONE) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      info.key_algo = "RSA";
      info.key_size = EVP_PKEY_get_bits(key);
      break;
    case EVP_PKEY_DSA:
      info.key_algo = "DSA";
      info.key_size = EVP_PKEY_get_bits(key);
      break;
    case EVP_PKEY_EC:
      info.key_algo = "EC";
      info.key_size = EVP_PKEY_get_bits(key);
      break;
    default:
      info.key_algo = "Unknown";
      info.key_size = 0;
  }

  info.signature_algorithm = signature_algorithm_name(X509_get_signature_nid(cert));

  // Duplicate or malformed extensions, and unreadable validity times, throw from here on, so no
  // partial info is returned.
  BasicConstraints bc = read_basic_constraints(cert);
  info.ca_flag = bc.ca;
  CertificateExtensions ext = _extract_certificate_extensions(cert);
  info.key_usage = std::move(ext.key_usage);
  info.extended_key_usage = std::move(ext.extended_key_usage);
  info.subject_alternative_name = std::move(ext.subject_alternative_name);
  info.basic_constraints = ext.basic_constraints;
  info.not_after = cert_not_after(cert);
  info.not_before = cert_not_before(cert);
  return info;
}

CertificateExtensions _extract_certificate_extensions(X509* cert) {
  CertificateExtensions out;
  // Each absent extension leaves its field empty. A duplicate or undecodable one throws with the
  // extension's label.
  if (auto ku = decode_extension<ASN1_BIT_STRING>(cert, {NID_key_usage, "Key Usage"}, free_bit_string))
    out.key_usage = _parse_key_usage_flags(ku.get());

  if (auto eku = decode_extension<EXTENDED_KEY_USAGE>(cert, {NID_ext_key_usage, "Extended Key Usage"}, free_eku)) {
    int n = sk_ASN1_OBJECT_num(eku.get());
    out.extended_key_usage.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.extended_key_usage.emplace_back(eku_name(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i))));
  }

  if (auto san = decode_extension<GENERAL_NAMES>(cert, {NID_subject_alt_name, "Subject Alternative Name"},
                                                 free_general_names)) {
    // Name kinds that are not shown are skipped. An IP address of the wrong length throws here,
    // whereas the request analysis prints a placeholder line instead.
    for (int i = 0; i < sk_GENERAL_NAME_num(san.get()); ++i)
      if (auto name = _alt_name(sk_GENERAL_NAME_value(san.get(), i)))
        _add_alt_name(out.subject_alternative_name, *name);
  }

  out.basic_constraints = read_basic_constraints(cert);
  return out;
}

std::optional<AltName> _alt_name(const GENERAL_NAME* g) {
  switch (g->type) {
    case GEN_DNS: return AltName{AltName::Kind::Dns, ia5_text(g->d.dNSName)};
    case GEN_IPADD: return AltName{AltName::Kind::Ip, ip_text(g->d.iPAddress)};
    case GEN_EMAIL: return AltName{AltName::Kind::Email, ia5_text(g->d.rfc822Name)};
    case GEN_URI: return AltName{AltName::Kind::Uri, ia5_text(g->d.uniformResourceIdentifier)};
    default: return std::nullopt;
  }
}

void _add_alt_name(SubjectAltNames& names, const AltName& name) {
  switch (name.kind) {
    case AltName::Kind::Dns: names.dns.push_back(name.value); break;
    case AltName::Kind::Ip: names.ip.push_back(name.value); break;
    case AltName::Kind::Email: names.email.push_back(name.value); break;
    case AltName::Kind::Uri: names.uri.push_back(name.value); break;
  }
}

// Bits follow the Key Usage definition, numbered from 0. EncipherOnly and DecipherOnly are listed
// only when KeyAgreement is set, and the two certificate-signing flags come last. Example: bits 0
// and 5 give DigitalSignature and KeyCertSign. A null usage gives no flags.
std::vector<std::string> _parse_key_usage_flags(const ASN1_BIT_STRING* usage) {
  std::vector<std::string> flags;
  if (!usage) return flags;
  auto bit = [usage](int n) { return ASN1_BIT_STRING_get_bit(usage, n) != 0; };
  const bool agreement = bit(4);
  if (bit(0)) flags.emplace_back("DigitalSignature");
  if (bit(1)) flags.emplace_back("ContentCommitment");
  if (bit(2)) flags.emplace_back("KeyEncipherment");
  if (bit(3)) flags.emplace_back("DataEncipherment");
  if (agreement) flags.emplace_back("KeyAgreement");
  if (agreement && bit(7)) flags.emplace_back("EncipherOnly");
  if (agreement && bit(8)) flags.emplace_back("DecipherOnly");
  if (bit(5)) flags.emplace_back("KeyCertSign");
  if (bit(6)) flags.emplace_back("CrlSign");
  return flags;
}

// Throws like read_basic_constraints for a duplicate or malformed extension.
std::optional<bool> get_basic_constraints_ca(X509* cert) { return read_basic_constraints(cert).ca; }

// RSA and EC keys are judged by their own signature alone, Ed25519 and Ed448 by equal names and
// their signature, and every other key, including one that cannot be loaded, by equal names only.
// Any exception, such as an undecodable name value, gives false.
bool _is_self_signed(X509* cert) {
  try {
    if (!cert) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) ERR_clear_error();
    // A key that cannot be loaded is judged like any other key type: by names.
    int id = key ? EVP_PKEY_get_base_id(key) : EVP_PKEY_NONE;
    bool result = false;
    if (id == EVP_PKEY_RSA || id == EVP_PKEY_EC) {
      result = verify_own_signature(cert, key, id);
    } else if (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) {
      result = names_equal(X509_get_subject_name(cert), X509_get_issuer_name(cert)) &&
               verify_own_signature(cert, key, id);
    } else {
      result = names_equal(X509_get_subject_name(cert), X509_get_issuer_name(cert));
    }
    ERR_clear_error();
    return result;
  } catch (...) {
    ERR_clear_error();
    return false;
  }
}

// Both throw for a missing or unreadable time, naming which one failed.
int64_t cert_not_before(const X509* cert) { return asn1_time_seconds(X509_get0_notBefore(cert), "notBefore"); }
int64_t cert_not_after(const X509* cert) { return asn1_time_seconds(X509_get0_notAfter(cert), "notAfter"); }

}  // namespace vantrel::reference
