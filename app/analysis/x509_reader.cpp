// Certificate fields read straight from the DER bytes. The decisions follow
// what libcrypto's decoder accepts (lenient lengths and BOOLEANs, Latin-1 in
// the ASCII string types, names whose strings convert to UTF-8), so that a
// certificate is accepted or refused as before and shows the same text.
#include "app/analysis/x509_reader.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string_view>

#include "app/analysis/cert_info.h"
#include "app/core/digests.h"

namespace vantrel {
namespace {

using der::Bytes;
using der::Element;
using der::Reader;
constexpr der::Mode kLenient = der::Mode::Lenient;

[[noreturn]] void refuse(std::string why, bool structural = false, std::string reason = "") {
  throw Refusal{std::move(why), structural, std::move(reason)};
}

// The words libcrypto's decoder uses for the same faults.
const char* decoder_reason(const char* der_error) {
  const std::string_view e = der_error ? der_error : "";
  if (e == "element runs past its end") return "too long";
  if (e == "truncated tag" || e == "truncated length" || e == "tag number too large" || e == "length overflow")
    return "header too long";
  if (e == "trailing data") return "sequence length mismatch";
  if (e == "indefinite length") return "missing eoc";
  if (e == "indefinite length on a primitive element") return "header too long";
  if (e == "non-minimal INTEGER") return "illegal padding";
  if (e == "end-of-contents") return "unexpected eoc";
  if (e == "empty INTEGER") return "illegal zero content";
  return der_error ? der_error : "wrong tag";  // libcrypto's words already
}

// A structural fault: the reason as libcrypto words it when the fault is
// at the top of the value, otherwise its "nested" form.
struct Structure {
  bool top;
  [[noreturn]] void fail(const char* der_error) const {
    // libcrypto's certificate decoder words nearly every fault, even at the
    // top, as a nested one.
    refuse(top && der_error ? der_error : "nested asn1 error", true, decoder_reason(der_error));
  }
};

// The next field or list item of a structure.
Element next(Reader& r, const Structure& s) {
  auto e = r.next();
  if (!e) s.fail(r.error() ? r.error() : "element runs past its end");
  if (e->is_end_of_contents()) s.fail("end-of-contents");
  return *e;
}

// The next element when it has this class and number (and is constructed
// when asked); nothing, leaving the reader where it was, otherwise.
std::optional<Element> next_if(Reader& r, uint8_t cls, uint32_t number, Bytes rest_of) {
  if (r.at_end()) return std::nullopt;
  Reader probe(rest_of.subspan(r.offset()), kLenient);
  auto e = probe.next();
  if (!e || !e->is(cls, number)) return std::nullopt;
  return r.next();
}

void expect_sequence(const Element& e, const Structure& s) {
  if (!e.is_universal(der::tag::Sequence) || !e.constructed) s.fail("wrong tag");
}

void expect_end(const Reader& r, const Structure& s) {
  if (!r.at_end()) s.fail("trailing data");
}

Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text_of(Bytes b) { return std::string(b.begin(), b.end()); }

DerSpan span_in(Bytes whole, Bytes part) {
  return {static_cast<size_t>(part.data() - whole.data()), part.size()};
}

// ---- OIDs ---------------------------------------------------------------------

// OID contents (no tag, no length) as written in the certificate.
constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1d, 0x13};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1d, 0x0f};
constexpr uint8_t kOidExtKeyUsage[] = {0x55, 0x1d, 0x25};
constexpr uint8_t kOidSubjectAltName[] = {0x55, 0x1d, 0x11};
constexpr uint8_t kOidRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t kOidEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kOidMgf1[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};

template <size_t N>
bool oid_is(Bytes oid, const uint8_t (&known)[N]) {
  return oid.size() == N && std::memcmp(oid.data(), known, N) == 0;
}

}  // namespace

// The libcrypto object of OID contents (NID_undef when unknown), from a
// table of the thread filled on first sight of each OID: the lookups cost
// far less than the objects they would create per certificate.
int nid_of(Bytes oid) {
  thread_local std::map<std::string, int, std::less<>> known;
  const std::string_view key(reinterpret_cast<const char*>(oid.data()), oid.size());
  if (auto it = known.find(key); it != known.end()) return it->second;
  std::string encoded = {0x06, static_cast<char>(oid.size())};
  int nid = NID_undef;
  if (oid.size() < 0x80) {
    encoded.append(key);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(encoded.data());
    if (ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(encoded.size()))) {
      nid = OBJ_obj2nid(obj);
      ASN1_OBJECT_free(obj);
    }
  }
  ERR_clear_error();
  known.emplace(std::string(key), nid);
  return nid;
}

namespace {

// ---- names ----------------------------------------------------------------------

const char* dn_keyword(const std::string& dotted) {
  static const std::map<std::string, const char*, std::less<>> kKeywords = {
      {"2.5.4.3", "CN"}, {"2.5.4.7", "L"}, {"2.5.4.8", "ST"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"},
      {"2.5.4.6", "C"}, {"2.5.4.9", "STREET"}, {"0.9.2342.19200300.100.1.25", "DC"},
      {"0.9.2342.19200300.100.1.1", "UID"}};
  auto it = kKeywords.find(dotted);
  return it == kKeywords.end() ? nullptr : it->second;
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

// The universal tags a name attribute's value may have: the text types,
// BIT STRING, SEQUENCE and the tags without a decoder of their own.
bool allowed_value_tag(uint32_t t) {
  switch (t) {
    case 3: case 7: case 8: case 9: case 11: case 12: case 13: case 14: case 15: case 16: case 18: case 19:
    case 20: case 22: case 28: case 29: case 30:
      return true;
    default:
      return false;
  }
}

void append_length(std::string& out, size_t n) {
  if (n < 0x80) {
    out += static_cast<char>(n);
    return;
  }
  std::string digits;
  for (; n != 0; n >>= 8) digits.insert(digits.begin(), static_cast<char>(n & 0xff));
  out += static_cast<char>(0x80 | digits.size());
  out += digits;
}

struct ParsedName {
  std::string rendered;  // RFC 4514
  std::vector<NameAttribute> attributes;
};

const char* value_fault(uint32_t type, Bytes contents);

// Why libcrypto cannot turn a string that the reader cannot read as text
// into UTF-8: a UTF8String that is not UTF-8 of a Unicode character is
// "invalid utf8string"; a character beyond Unicode in a string of another
// type is "illegal characters".
const char* text_conversion_fault(uint32_t type) {
  return type == der::tag::Utf8String ? "invalid utf8string" : "illegal characters";
}

// One Name. Each string must convert to UTF-8 (libcrypto refuses the whole
// certificate otherwise); a value that is not text shows as "#" and the hex
// of its DER.
ParsedName parse_name(const Element& name, bool render) {
  const Structure nested{false};
  // SEQUENCE OF and SET OF: libcrypto does not look at the constructed bit.
  if (!name.is_universal(der::tag::Sequence)) nested.fail("wrong tag");
  ParsedName out;
  struct Rendered {
    std::string text;
    uint32_t rdn;
  };
  std::vector<Rendered> parts;
  const char* text_fault = nullptr;
  Reader rdns(name.contents, kLenient);
  uint32_t rdn_index = 0;
  while (!rdns.at_end()) {
    Element rdn = next(rdns, nested);
    if (!rdn.is_universal(der::tag::Set)) nested.fail("wrong tag");
    Reader entries(rdn.contents, kLenient);
    while (!entries.at_end()) {
      Element entry = next(entries, nested);
      if (!entry.is_universal(der::tag::Sequence)) nested.fail("wrong tag");
      if (!entry.constructed) nested.fail("sequence not constructed");
      Reader fields(entry.contents, kLenient);
      if (fields.at_end()) nested.fail("field missing");
      Element type = next(fields, nested);
      if (!type.is_universal(der::tag::Oid)) nested.fail("wrong tag");
      if (type.constructed) nested.fail("type not primitive");
      auto dotted = der::decode_oid(type.contents);
      if (!dotted) nested.fail("invalid object encoding");
      if (fields.at_end()) nested.fail("field missing");
      Element value = next(fields, nested);
      if (value.tag_class != der::kUniversal) nested.fail("mstring not universal");
      if (!allowed_value_tag(value.tag_number)) nested.fail("mstring wrong tag");
      const uint32_t t = value.tag_number;
      // A constructed string (BER) is read as its pieces joined.
      std::string joined;
      Bytes contents = value.contents;
      if (t == der::tag::Sequence && !value.constructed) nested.fail("type not constructed");
      if (t != der::tag::Sequence && value.constructed) {
        if (const char* fault = collect_fault(value.contents, 1, joined)) nested.fail(fault);
        contents = bytes_of(joined);
      }
      if (const char* fault = value_fault(t, contents)) nested.fail(fault);
      expect_end(fields, nested);

      NameAttribute attr;
      attr.type = text_of(type.contents);
      attr.rdn = rdn_index;
      std::string shown;
      if (der::is_string_tag(t)) {
        auto text = der::decode_string(t, contents, kLenient);
        // Text is converted once the whole name has decoded.
        if (!text) {
          if (!text_fault) text_fault = text_conversion_fault(t);
          continue;
        }
        attr.value = *text;
        if (render) append_escaped(shown, *text);
      } else {
        // Not text: "#" and the DER of the value, as it is re-encoded (a
        // SEQUENCE keeps its own bytes; set padding bits of a BIT STRING read
        // as zero).
        std::string encoded;
        if (t == der::tag::Sequence) {
          encoded = text_of(value.whole);
        } else {
          std::string bytes = text_of(contents);
          if (t == der::tag::BitString) {
            auto bits = der::decode_bit_string(contents, kLenient);
            if (!bits) nested.fail("wrong tag");
            if (bytes.size() > 1)
              bytes.back() = static_cast<char>(bytes.back() & (0xff << bits->unused_bits));
            attr.value = "#" + der::hex(bytes_of(bytes).subspan(1));
          } else {
            attr.comparable = false;
          }
          encoded += static_cast<char>(t);
          append_length(encoded, bytes.size());
          encoded += bytes;
        }
        if (t == der::tag::Sequence) attr.comparable = false;
        if (render) shown = "#" + der::hex(bytes_of(encoded));
      }
      if (render) {
        const char* kw = dn_keyword(*dotted);
        parts.push_back({std::string(kw ? kw : *dotted) + "=" + shown, rdn_index});
      }
      out.attributes.push_back(std::move(attr));
    }
    ++rdn_index;
  }
  if (text_fault) nested.fail(text_fault);
  if (!render) return out;
  // Most specific RDN first; the attributes of one RDN in their own order.
  std::string& s = out.rendered;
  for (size_t end = parts.size(); end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && parts[begin - 1].rdn == parts[end - 1].rdn) --begin;
    if (!s.empty()) s += ',';
    for (size_t k = begin; k < end; ++k) {
      if (k > begin) s += '+';
      s += parts[k].text;
    }
    end = begin;
  }
  static constexpr std::string_view kEmailOid = "1.2.840.113549.1.9.1=";
  static constexpr std::string_view kEmail = "emailAddress=";
  for (size_t pos = s.find(kEmailOid); pos != std::string::npos; pos = s.find(kEmailOid, pos + kEmail.size()))
    s.replace(pos, kEmailOid.size(), kEmail);
  return out;
}

bool names_equal(const std::vector<NameAttribute>& a, const std::vector<NameAttribute>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const bool starts_a = k == 0 || a[k].rdn != a[k - 1].rdn;
    const bool starts_b = k == 0 || b[k].rdn != b[k - 1].rdn;
    if (starts_a != starts_b) return false;
  }
  for (size_t begin = 0; begin < a.size();) {
    size_t end = begin + 1;
    while (end < a.size() && a[end].rdn == a[begin].rdn) ++end;
    // Within one RDN the attributes form a set.
    for (size_t k = begin; k < end; ++k) {
      if (!a[k].comparable) return false;
      bool found = false;
      for (size_t m = begin; m < end && !found; ++m) {
        if (b[m].type != a[k].type) continue;
        if (!b[m].comparable) return false;
        found = b[m].value == a[k].value;
      }
      if (!found) return false;
    }
    begin = end;
  }
  return true;
}

// ---- extensions -------------------------------------------------------------------

// The value of an extension, decoded: faults are reported as
// "Malformed <label> extension: <reason>", the reason being the innermost
// fault as libcrypto words it.
struct ExtensionValue {
  const char* label;
  [[noreturn]] void fail(const char* der_error) const {
    refuse(std::string("Malformed ") + label + " extension: " + decoder_reason(der_error));
  }
  [[noreturn]] void fail_text(const std::string& reason) const {
    refuse(std::string("Malformed ") + label + " extension: " + reason);
  }
  // The next field or list item.
  Element next(Reader& r) const {
    Element e = any(r);
    if (e.is_end_of_contents()) fail("end-of-contents");
    return e;
  }
  // The next element, of any kind: the value of an ANY.
  Element any(Reader& r) const {
    auto e = r.next();
    if (!e) fail(r.error() ? r.error() : "element runs past its end");
    return *e;
  }
  // The single top element; bytes after it are ignored, as libcrypto does
  // (two zero bytes there are just a wrong tag).
  Element top(Bytes value) const {
    if (value.empty()) fail_text("too small");
    Reader r(value, kLenient);
    return any(r);
  }
};

// Both fields are optional, but libcrypto's decoder takes the last field of
// a SEQUENCE as due while bytes remain: after an optional BOOLEAN, what
// follows must be the INTEGER. The path length's value is judged after the
// whole extension has decoded.
BasicConstraints read_basic_constraints(Bytes value) {
  const ExtensionValue ev{"Basic Constraints"};
  Element seq = ev.top(value);
  if (!seq.is_universal(der::tag::Sequence)) ev.fail("wrong tag");
  if (!seq.constructed) ev.fail_text("sequence not constructed");
  BasicConstraints bc;
  bc.present = true;
  bc.ca = false;
  Reader r(seq.contents, kLenient);
  if (!r.at_end()) {
    Reader probe(seq.contents, kLenient);
    const Element first = ev.next(probe);
    if (first.is_universal(der::tag::Boolean)) {
      if (first.constructed) ev.fail_text("type not primitive");
      if (first.contents.size() != 1) ev.fail_text("boolean is wrong length");
      bc.ca = first.contents[0] != 0;
      r.next();
    }
  }
  std::optional<Bytes> path;
  if (!r.at_end()) {
    const Element len = ev.next(r);
    if (!len.is_universal(der::tag::Integer)) ev.fail("wrong tag");
    if (len.constructed) ev.fail_text("type not primitive");
    auto bytes = der::decode_integer_bytes(len.contents);
    if (!bytes) ev.fail_text(len.contents.empty() ? "illegal zero content" : "illegal padding");
    path = *bytes;
  }
  if (!r.at_end()) ev.fail("trailing data");
  if (path) {
    auto small = der::to_small_int(*path);
    if (!small || *small < 0) ev.fail_text("invalid path length");
    bc.path_length = static_cast<long>(*small);
  }
  return bc;
}

}  // namespace

std::vector<std::string> key_usage_names(const der::BitString& bits) {
  auto bit = [&](size_t n) { return bits.bit(n); };
  std::vector<std::string> flags;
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

std::vector<std::string> read_key_usage(Bytes value) {
  const ExtensionValue ev{"Key Usage"};
  Element e = ev.top(value);
  if (!e.is_universal(der::tag::BitString)) ev.fail("wrong tag");
  // A constructed BIT STRING (BER) is read as its pieces joined.
  std::string joined;
  Bytes contents = e.contents;
  if (e.constructed) {
    if (const char* fault = collect_fault(e.contents, 1, joined)) ev.fail_text(fault);
    contents = bytes_of(joined);
  }
  if (contents.empty()) ev.fail_text("string too short");
  auto bits = der::decode_bit_string(contents, kLenient);
  if (!bits) ev.fail_text("invalid bit string bits left");
  return key_usage_names(*bits);
}

namespace {

const char* eku_name(const std::string& dotted) {
  static const std::map<std::string, const char*, std::less<>> kNames = {
      {"1.3.6.1.5.5.7.3.1", "serverAuth"},      {"1.3.6.1.5.5.7.3.2", "clientAuth"},
      {"1.3.6.1.5.5.7.3.3", "codeSigning"},     {"1.3.6.1.5.5.7.3.4", "emailProtection"},
      {"1.3.6.1.5.5.7.3.8", "timeStamping"},    {"1.3.6.1.5.5.7.3.9", "OCSPSigning"},
      {"1.3.6.1.4.1.311.20.2.2", "msSmartcardLogin"}, {"1.3.6.1.5.2.3.5", "pkInitKDC"}};
  auto it = kNames.find(dotted);
  return it == kNames.end() ? "Unknown OID" : it->second;
}

}  // namespace

std::vector<std::string> read_extended_key_usage(Bytes value) {
  const ExtensionValue ev{"Extended Key Usage"};
  Element seq = ev.top(value);
  if (!seq.is_universal(der::tag::Sequence)) ev.fail("wrong tag");
  std::vector<std::string> out;
  Reader r(seq.contents, kLenient);
  while (!r.at_end()) {
    Element oid = ev.next(r);
    if (!oid.is_universal(der::tag::Oid)) ev.fail("wrong tag");
    if (oid.constructed) ev.fail_text("type not primitive");
    auto dotted = der::decode_oid(oid.contents);
    if (!dotted) ev.fail_text("invalid object encoding");
    out.emplace_back(eku_name(*dotted));
  }
  return out;
}

namespace {

// RFC 5952 text of a 16-byte IPv6 address.
std::string ipv6_text(const uint8_t* b) {
  char buf[INET6_ADDRSTRLEN];
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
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
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    ++i;
  }
  return out;
}

}  // namespace

// The contents of a constructed string (BER), `depth` 1 for the string's
// own: pieces of any tag, constructed ones nested inside it at most five
// deep, as libcrypto's decoder allows; the primitive pieces joined into `out`.
bool collect(Bytes contents, int depth, std::string& out) { return collect_fault(contents, depth, out) == nullptr; }

const char* collect_fault(Bytes contents, int depth, std::string& out) {
  if (depth > 6) return "nested asn1 string";
  Reader r(contents, kLenient);
  while (auto e = r.next()) {
    if (e->is_end_of_contents()) return "unexpected eoc";
    if (e->constructed) {
      if (const char* fault = collect_fault(e->contents, depth + 1, out)) return fault;
    } else {
      out.append(e->contents.begin(), e->contents.end());
    }
  }
  return r.error() ? decoder_reason(r.error()) : nullptr;
}

namespace {

// The fault of the contents of a primitive universal value (or the joined
// pieces of a constructed one) for their type, in libcrypto's words;
// nullptr when they hold.
const char* value_fault(uint32_t type, Bytes contents) {
  const size_t n = contents.size();
  switch (type) {
    case der::tag::Boolean: return n == 1 ? nullptr : "boolean is wrong length";
    case der::tag::Integer: case 10:
      if (n == 0) return "illegal zero content";
      return der::decode_integer_bytes(contents) ? nullptr : "illegal padding";
    case der::tag::Null: return n == 0 ? nullptr : "null is wrong length";
    case der::tag::Oid: return der::decode_oid(contents) ? nullptr : "invalid object encoding";
    case der::tag::BitString:
      if (n == 0) return "string too short";
      return der::decode_bit_string(contents, kLenient) ? nullptr : "invalid bit string bits left";
    case der::tag::BmpString: return n % 2 == 0 ? nullptr : "bmpstring is wrong length";
    case der::tag::UniversalString: return n % 4 == 0 ? nullptr : "universalstring is wrong length";
    default: return nullptr;  // times too: their text is not checked here
  }
}

}  // namespace

// The fault of a value of type ANY as libcrypto's decoder takes it: the
// universal types it decodes must hold a valid encoding of their type;
// SEQUENCE and SET must be constructed; other classes are kept as they are.
const char* any_fault(const Element& e) {
  if (e.tag_class != der::kUniversal) return nullptr;
  const uint32_t t = e.tag_number;
  if (t == der::tag::Sequence || t == der::tag::Set) return e.constructed ? nullptr : "type not constructed";
  if (!e.constructed) return value_fault(t, e.contents);
  // A constructed encoding of a string type (BER): its pieces are joined,
  // and the joined bytes must hold for the type.
  if (t == der::tag::Boolean || t == der::tag::Integer || t == der::tag::Null || t == der::tag::Oid || t == 10)
    return "type not primitive";
  std::string joined;
  if (const char* fault = collect_fault(e.contents, 1, joined)) return fault;
  return value_fault(t, bytes_of(joined));
}

bool valid_any(const Element& e) { return any_fault(e) == nullptr; }

// An AlgorithmIdentifier: OID and optional parameters, nothing after.
bool valid_algorithm(const Element& e) {
  if (!e.is_universal(der::tag::Sequence) || !e.constructed) return false;
  Reader r(e.contents, kLenient);
  auto oid = r.next();
  if (!oid || !oid->is_universal(der::tag::Oid) || oid->constructed || !der::decode_oid(oid->contents)) return false;
  if (!r.at_end()) {
    auto params = r.next();
    if (!params || params->is_end_of_contents() || !valid_any(*params)) return false;
  }
  return r.at_end();
}

namespace {

// The fault of a DirectoryString (T61, Printable, Universal, UTF8 or BMP
// string) inside an explicit tag, as libcrypto's decoder words it.
const char* directory_string_fault(const Element& tagged) {
  if (!tagged.constructed) return "explicit tag not constructed";
  Reader r(tagged.contents, kLenient);
  auto v = r.next();
  if (!v) return r.error() ? decoder_reason(r.error()) : "too small";
  if (v->tag_class != der::kUniversal) return "mstring not universal";
  switch (v->tag_number) {
    case der::tag::T61String: case der::tag::PrintableString: case der::tag::UniversalString:
    case der::tag::Utf8String: case der::tag::BmpString:
      if (const char* fault = any_fault(*v)) return fault;
      return r.at_end() ? nullptr : "explicit length mismatch";
    default:
      return "mstring wrong tag";
  }
}

}  // namespace

// GeneralNames: a CHOICE per name, each worded as libcrypto's decoder words
// its faults.
SubjectAltNames read_subject_alt_names(Bytes value) {
  const ExtensionValue ev{"Subject Alternative Name"};
  Element seq = ev.top(value);
  if (!seq.is_universal(der::tag::Sequence)) ev.fail("wrong tag");
  SubjectAltNames out;
  std::vector<std::string> ips;
  Reader r(seq.contents, kLenient);
  auto fail_if = [&](const char* fault) {
    if (fault) ev.fail_text(fault);
  };
  while (!r.at_end()) {
    Element g = ev.next(r);
    if (g.tag_class != der::kContext || g.tag_number > 8) ev.fail_text("no matching choice type");
    // The value of a string-typed name; a constructed encoding (BER) is
    // read as its pieces joined, as libcrypto does.
    auto string_value = [&] {
      if (!g.constructed) return text_of(g.contents);
      std::string joined;
      fail_if(collect_fault(g.contents, 1, joined));
      return joined;
    };
    // The element inside an explicit tag: a field that must be there.
    // What an explicit tag holds: libcrypto decodes no item from nothing.
    auto inner = [&](Reader& f) {
      if (f.at_end()) ev.fail_text("too small");
      return ev.any(f);
    };
    switch (g.tag_number) {
      case 0: {  // otherName: type-id and [0] EXPLICIT value
        if (!g.constructed) ev.fail_text("sequence not constructed");
        Reader f(g.contents, kLenient);
        if (f.at_end()) ev.fail_text("field missing");
        Element type = ev.next(f);
        if (!type.is_universal(der::tag::Oid)) ev.fail("wrong tag");
        if (type.constructed) ev.fail_text("type not primitive");
        if (!der::decode_oid(type.contents)) ev.fail_text("invalid object encoding");
        if (f.at_end()) ev.fail_text("field missing");
        Element v = ev.next(f);
        if (!v.is(der::kContext, 0)) ev.fail("wrong tag");
        if (!v.constructed) ev.fail_text("explicit tag not constructed");
        Reader in(v.contents, kLenient);
        fail_if(any_fault(inner(in)));
        if (!in.at_end()) ev.fail_text("explicit length mismatch");
        if (!f.at_end()) ev.fail("trailing data");
        break;
      }
      case 1: out.email.push_back(string_value()); break;
      case 2: out.dns.push_back(string_value()); break;
      case 3:  // x400Address
        if (!g.constructed) ev.fail_text("type not constructed");
        break;
      case 4: {  // directoryName: a Name, held to the same rules
        if (!g.constructed) ev.fail_text("explicit tag not constructed");
        Reader f(g.contents, kLenient);
        Element name = inner(f);
        try {
          parse_name(name, false);
        } catch (const Refusal& refusal) {
          ev.fail_text(refusal.reason.empty() ? "wrong tag" : refusal.reason);
        }
        if (!f.at_end()) ev.fail_text("explicit length mismatch");
        break;
      }
      case 5: {  // ediPartyName: [0] nameAssigner OPTIONAL, [1] partyName
        if (!g.constructed) ev.fail_text("sequence not constructed");
        Reader f(g.contents, kLenient);
        if (f.at_end()) ev.fail_text("field missing");
        Element field = ev.next(f);
        if (field.is(der::kContext, 0)) {
          fail_if(directory_string_fault(field));
          if (f.at_end()) ev.fail_text("field missing");
          field = ev.next(f);
        }
        if (!field.is(der::kContext, 1)) ev.fail("wrong tag");
        fail_if(directory_string_fault(field));
        if (!f.at_end()) ev.fail("trailing data");
        break;
      }
      case 6: out.uri.push_back(string_value()); break;
      case 7: {
        // A bad length is refused once the whole extension has decoded.
        const std::string address = string_value();
        ips.push_back(ip_address_text(bytes_of(address)).value_or("\x01" + std::to_string(address.size())));
        break;
      }
      case 8:
        if (g.constructed) ev.fail_text("type not primitive");
        if (!der::decode_oid(g.contents)) ev.fail_text("invalid object encoding");
        break;
    }
  }
  for (auto& ip : ips) {
    if (!ip.empty() && ip[0] == '\x01') ev.fail_text("invalid IP address length " + ip.substr(1));
    out.ip.push_back(std::move(ip));
  }
  return out;
}

namespace {

// ---- keys ----------------------------------------------------------------------------

size_t magnitude_bits(Bytes n) {
  size_t k = 0;
  while (k < n.size() && n[k] == 0) ++k;
  if (k == n.size()) return 0;
  size_t bits = (n.size() - k - 1) * 8;
  for (uint8_t top = n[k]; top != 0; top >>= 1) ++bits;
  return bits;
}

struct EcGroupDeleter {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};

// The group of a named curve, made once per curve and thread (null for a
// curve libcrypto does not know).
const EC_GROUP* named_group(int nid) {
  thread_local std::map<int, std::unique_ptr<EC_GROUP, EcGroupDeleter>> groups;
  auto it = groups.find(nid);
  if (it == groups.end()) {
    it = groups.emplace(nid, std::unique_ptr<EC_GROUP, EcGroupDeleter>(EC_GROUP_new_by_curve_name(nid))).first;
    ERR_clear_error();
  }
  return it->second.get();
}

}  // namespace

// An EC key on a named curve whose point is given uncompressed and lies on
// the curve: its size, else nullopt (left to libcrypto's decoder).
std::optional<int> plain_ec_key_bits(const Element& params, const der::BitString& point) {
  if (!params.is_universal(der::tag::Oid) || params.constructed || point.unused_bits != 0) return std::nullopt;
  const EC_GROUP* group = named_group(nid_of(params.contents));
  if (!group) return std::nullopt;
  const size_t field = (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8;
  if (point.bytes.size() != 1 + 2 * field || point.bytes[0] != 0x04) return std::nullopt;
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(group), EC_POINT_free);
  const bool on_curve = p && EC_POINT_oct2point(group, p.get(), point.bytes.data(), point.bytes.size(), nullptr) == 1;
  ERR_clear_error();
  if (!on_curve) return std::nullopt;
  return EC_GROUP_order_bits(group);
}

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

PkeyPtr load_key(Bytes spki) {
  const unsigned char* p = spki.data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  ERR_clear_error();
  return key;
}

// The type and size of a key measured without loading it, for the great
// majority: RSA keys (rsaEncryption) and uncompressed points on named
// curves, which libcrypto loads. nullopt for any other key.
struct KeyShape {
  int id;    // EVP_PKEY_RSA or EVP_PKEY_EC
  int bits;  // modulus bits, or the curve's
  Bytes modulus, exponent;  // RSA: INTEGER contents, read as unsigned
};

std::optional<KeyShape> measured_key(const Element& spki) {
  Reader r(spki.contents, kLenient);
  auto alg = r.next();
  auto bits = r.next();
  if (!alg || !bits) return std::nullopt;
  Reader a(alg->contents, kLenient);
  auto oid = a.next();
  auto params = a.next();
  if (!oid) return std::nullopt;
  auto key_bits = der::decode_bit_string(bits->contents, kLenient);
  if (oid_is(oid->contents, kOidRsaEncryption) && key_bits) {
    // RSAPublicKey: modulus and exponent, read as unsigned numbers.
    Reader k(key_bits->bytes, kLenient);
    auto seq = k.next();
    if (!seq || !seq->is_universal(der::tag::Sequence) || !seq->constructed) return std::nullopt;
    Reader f(seq->contents, kLenient);
    auto n = f.next();
    auto e = f.next();
    if (!n || !e || !f.at_end() || !n->is_universal(der::tag::Integer) || n->constructed ||
        !e->is_universal(der::tag::Integer) || e->constructed)
      return std::nullopt;
    return KeyShape{EVP_PKEY_RSA, static_cast<int>(magnitude_bits(n->contents)), n->contents, e->contents};
  }
  if (oid_is(oid->contents, kOidEcPublicKey) && key_bits && params && a.at_end())
    if (auto ec_bits = plain_ec_key_bits(*params, *key_bits)) return KeyShape{EVP_PKEY_EC, *ec_bits, {}, {}};
  return std::nullopt;
}

// Type and size of the key as libcrypto would load it; "Unknown" 0 for a
// key it cannot load (false then).
bool read_key(const Element& spki, const std::optional<KeyShape>& shape, CertificateInfo& info) {
  info.key_algo = "Unknown";
  info.key_size = 0;
  if (shape) {
    info.key_algo = shape->id == EVP_PKEY_RSA ? "RSA" : "EC";
    info.key_size = shape->bits;
    return true;
  }
  PkeyPtr key = load_key(spki.whole);
  if (!key) return false;
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS: info.key_algo = "RSA"; break;
    case EVP_PKEY_DSA: info.key_algo = "DSA"; break;
    case EVP_PKEY_EC: info.key_algo = "EC"; break;
    default: return true;
  }
  info.key_size = EVP_PKEY_get_bits(key.get());
  return true;
}

// ---- signature algorithm ---------------------------------------------------------------

// The digest of an AlgorithmIdentifier (absent: SHA-1), NID_undef when
// libcrypto has no such digest.
int digest_nid(const std::optional<Element>& alg) {
  if (!alg) return NID_sha1;
  if (!valid_algorithm(*alg)) return NID_undef;
  Reader r(alg->contents, kLenient);
  const EVP_MD* md = EVP_get_digestbynid(nid_of(r.next()->contents));
  return md ? EVP_MD_get_type(md) : NID_undef;
}

// An INTEGER of an explicitly tagged field as a long; nullopt when it is
// malformed, negative or too large.
std::optional<long> explicit_small_int(const Element& tagged) {
  Reader r(tagged.contents, kLenient);
  auto e = r.next();
  if (!e || !r.at_end() || !e->is_universal(der::tag::Integer) || e->constructed) return std::nullopt;
  auto bytes = der::decode_integer_bytes(e->contents);
  if (!bytes) return std::nullopt;
  auto v = der::to_small_int(*bytes);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<long>(*v);
}

// The hash of RSASSA-PSS parameters (NID_undef when they do not hold).
int pss_hash_nid(const std::optional<Element>& params) {
  if (!params || !params->is_universal(der::tag::Sequence) || !params->constructed) return NID_undef;
  Reader r(params->contents, kLenient);
  std::optional<Element> hash, mask, salt, trailer;
  while (!r.at_end()) {
    auto e = r.next();
    if (!e || e->tag_class != der::kContext || !e->constructed) return NID_undef;
    std::optional<Element>* slot = e->tag_number == 0   ? &hash
                                   : e->tag_number == 1 ? &mask
                                   : e->tag_number == 2 ? &salt
                                   : e->tag_number == 3 ? &trailer
                                                        : nullptr;
    if (!slot || slot->has_value()) return NID_undef;
    // Each field is an explicit wrapper around one element.
    Reader inner(e->contents, kLenient);
    auto v = inner.next();
    if (!v || !inner.at_end()) return NID_undef;
    *slot = (e->tag_number <= 1) ? v : e;
  }
  const int md = digest_nid(hash);
  if (md == NID_undef) return NID_undef;
  if (mask) {
    if (!valid_algorithm(*mask)) return NID_undef;
    Reader m(mask->contents, kLenient);
    auto oid = m.next();
    auto mgf_hash = m.next();
    if (!oid_is(oid->contents, kOidMgf1) || !mgf_hash || digest_nid(mgf_hash) == NID_undef) return NID_undef;
  }
  if (salt && !explicit_small_int(*salt)) return NID_undef;
  if (trailer) {
    auto t = explicit_small_int(*trailer);
    if (!t || *t != 1) return NID_undef;
  }
  return md;
}

// Name and hash of a signature algorithm, known once per OID.
struct SignatureKind {
  std::string name;
  int hash_nid = NID_undef;
  bool pss = false;
};

const SignatureKind& signature_kind(Bytes oid) {
  thread_local std::map<std::string, SignatureKind, std::less<>> kinds;
  const std::string_view key(reinterpret_cast<const char*>(oid.data()), oid.size());
  if (auto it = kinds.find(key); it != kinds.end()) return it->second;
  SignatureKind kind;
  const int nid = nid_of(oid);
  kind.name = signature_algorithm_name(nid);
  int md = NID_undef, pk = NID_undef;
  if (nid != NID_undef && OBJ_find_sigid_algs(nid, &md, &pk) && md != NID_undef) kind.hash_nid = md;
  kind.pss = nid == NID_rsassaPss;
  return kinds.emplace(std::string(key), std::move(kind)).first->second;
}

// ---- the certificate ---------------------------------------------------------------------

struct Raw {
  Element tbs, version_field, serial, tbs_alg, issuer, validity, subject, spki;
  bool has_version = false;
  ParsedName issuer_name, subject_name;
  std::vector<std::pair<Bytes, Bytes>> extensions;  // OID contents, value
  std::deque<std::string> joined;                    // values of constructed OCTET STRINGs
  Element outer_alg, signature;
};

// Two zero bytes (end-of-contents) where the reader stands.
bool at_eoc(const Reader& r, Bytes in) {
  const size_t at = r.offset();
  return at + 2 <= in.size() && in[at] == 0 && in[at + 1] == 0;
}

// The to-be-signed part, every field checked as libcrypto's decoder checks
// it (its faults are all "nested" ones), names included.
void read_tbs(const Element& tbs, Raw& raw) {
  const Structure nested{false};
  expect_sequence(tbs, nested);
  raw.tbs = tbs;
  Reader f(tbs.contents, kLenient);
  if (auto v = next_if(f, der::kContext, 0, tbs.contents)) {
    if (!v->constructed) nested.fail("wrong tag");
    Reader inner(v->contents, kLenient);
    Element number = next(inner, nested);
    expect_end(inner, nested);
    if (!number.is_universal(der::tag::Integer) || number.constructed || !der::decode_integer_bytes(number.contents))
      nested.fail("wrong tag");
    raw.version_field = number;
    raw.has_version = true;
  } else if (f.error()) {
    nested.fail(f.error());
  }
  raw.serial = next(f, nested);
  if (!raw.serial.is_universal(der::tag::Integer) || raw.serial.constructed ||
      !der::decode_integer_bytes(raw.serial.contents))
    nested.fail("wrong tag");
  raw.tbs_alg = next(f, nested);
  if (!valid_algorithm(raw.tbs_alg)) nested.fail("wrong tag");
  raw.issuer = next(f, nested);
  raw.issuer_name = parse_name(raw.issuer, true);
  raw.validity = next(f, nested);
  expect_sequence(raw.validity, nested);
  raw.subject = next(f, nested);
  raw.subject_name = parse_name(raw.subject, true);
  raw.spki = next(f, nested);
  expect_sequence(raw.spki, nested);
  {
    Reader k(raw.spki.contents, kLenient);
    Element alg = next(k, nested);
    if (!valid_algorithm(alg)) nested.fail("wrong tag");
    Element bits = next(k, nested);
    if (!bits.is_universal(der::tag::BitString) || bits.constructed || !der::decode_bit_string(bits.contents, kLenient))
      nested.fail("wrong tag");
    expect_end(k, nested);
  }
  for (uint32_t unique_id : {1u, 2u}) {
    if (auto u = next_if(f, der::kContext, unique_id, tbs.contents)) {
      if (u->constructed || !der::decode_bit_string(u->contents, kLenient)) nested.fail("wrong tag");
    } else if (f.error()) {
      nested.fail(f.error());
    }
  }
  if (auto ext = next_if(f, der::kContext, 3, tbs.contents)) {
    if (!ext->constructed) nested.fail("wrong tag");
    Reader w(ext->contents, kLenient);
    Element list = next(w, nested);
    if (!list.is_universal(der::tag::Sequence)) nested.fail("wrong tag");
    expect_end(w, nested);
    Reader items(list.contents, kLenient);
    while (!items.at_end()) {
      Element item = next(items, nested);
      expect_sequence(item, nested);
      Reader x(item.contents, kLenient);
      Element oid = next(x, nested);
      if (!oid.is_universal(der::tag::Oid) || oid.constructed || !der::decode_oid(oid.contents))
        nested.fail("wrong tag");
      Element v = next(x, nested);
      if (v.is_universal(der::tag::Boolean)) {
        if (v.constructed || v.contents.size() != 1) nested.fail("wrong tag");
        v = next(x, nested);
      }
      if (!v.is_universal(der::tag::OctetString)) nested.fail("wrong tag");
      expect_end(x, nested);
      if (v.constructed) {
        // A constructed OCTET STRING (BER): its pieces joined, as libcrypto reads it.
        std::string& joined = raw.joined.emplace_back();
        if (!collect(v.contents, 1, joined)) nested.fail("wrong tag");
        raw.extensions.emplace_back(oid.contents, bytes_of(joined));
      } else {
        raw.extensions.emplace_back(oid.contents, v.contents);
      }
    }
  } else if (f.error()) {
    nested.fail(f.error());
  }
  expect_end(f, nested);

  // Times: UTCTime or GeneralizedTime (their text is checked when read).
  Reader t(raw.validity.contents, kLenient);
  for (int i = 0; i < 2; ++i) {
    Element time = next(t, nested);
    const bool utc = time.is_universal(der::tag::UtcTime), general = time.is_universal(der::tag::GeneralizedTime);
    if ((!utc && !general) || time.constructed) nested.fail("wrong tag");
  }
  expect_end(t, nested);
}

// The certificate's three fields. The faults of the outer SEQUENCE itself
// are worded as libcrypto words them, each met once the fields before it
// have been read: an end-of-contents where a field is due, the end of an
// indefinite length missing, bytes after the signature, a field missing.
// An indefinite length is not DER: libcrypto would take one, the reader
// does not.
Raw read_structure(Bytes input, Element& cert) {
  const Structure top{true}, nested{false};
  if (input.empty()) top.fail("too small");
  const bool indefinite = input.size() >= 2 && input[0] == 0x30 && input[1] == 0x80;
  Bytes contents = input.subspan(std::min<size_t>(2, input.size()));
  if (!indefinite) {
    Reader outer(input, kLenient);
    cert = next(outer, nested);
    if (cert.is_universal(der::tag::Sequence) && !cert.constructed) top.fail("sequence not constructed");
    expect_sequence(cert, nested);
    contents = cert.contents;
  }

  Raw raw;
  Reader parts(contents, kLenient);
  int fields = 0;
  bool eoc = false;
  for (; fields < 3 && !parts.at_end(); ++fields) {
    if (at_eoc(parts, contents)) {
      if (!indefinite) top.fail("unexpected eoc");
      eoc = true;
      break;
    }
    const Element e = next(parts, nested);
    if (fields == 0) {
      read_tbs(e, raw);
    } else if (fields == 1) {
      raw.outer_alg = e;
      if (!valid_algorithm(raw.outer_alg)) nested.fail("wrong tag");
    } else {
      raw.signature = e;
      if (!raw.signature.is_universal(der::tag::BitString) || raw.signature.constructed ||
          !der::decode_bit_string(raw.signature.contents, kLenient))
        nested.fail("wrong tag");
    }
  }
  if (indefinite && !eoc && !at_eoc(parts, contents)) top.fail("missing eoc");
  if (!indefinite && !parts.at_end()) top.fail("sequence length mismatch");
  if (fields < 3) top.fail("field missing");
  if (indefinite) nested.fail("indefinite length");
  return raw;
}

// The extension with this OID, nullopt when absent; a second one refuses
// the certificate.
std::optional<Bytes> find_extension(const Raw& raw, Bytes oid, const char* label) {
  std::optional<Bytes> found;
  for (const auto& [id, value] : raw.extensions) {
    if (id.size() != oid.size() || std::memcmp(id.data(), oid.data(), oid.size()) != 0) continue;
    if (found) refuse(std::string("Duplicate ") + label + " extension");
    found = value;
  }
  return found;
}

template <size_t N>
std::optional<Bytes> find_extension(const Raw& raw, const uint8_t (&oid)[N], const char* label) {
  return find_extension(raw, Bytes(oid, N), label);
}

// Seconds since the epoch of a UTCTime or GeneralizedTime: as libcrypto
// reads them, seconds optional, a fraction after the seconds of a
// GeneralizedTime ignored, and "Z" or an offset "+hhmm"/"-hhmm" at the end.
std::optional<int64_t> time_seconds(const Element& e) {
  const Bytes c = e.contents;
  const bool general = e.tag_number == der::tag::GeneralizedTime;
  size_t i = 0;
  auto digits2 = [&](int& out) {
    if (i + 2 > c.size() || c[i] < '0' || c[i] > '9' || c[i + 1] < '0' || c[i + 1] > '9') return false;
    out = (c[i] - '0') * 10 + (c[i + 1] - '0');
    i += 2;
    return true;
  };
  int year = 0, hi = 0, lo = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (general) {
    if (!digits2(hi) || !digits2(lo)) return std::nullopt;
    year = hi * 100 + lo;
  } else {
    if (!digits2(lo)) return std::nullopt;
    year = lo < 50 ? 2000 + lo : 1900 + lo;
  }
  if (!digits2(month) || !digits2(day) || !digits2(hour) || !digits2(minute)) return std::nullopt;
  if (i < c.size() && c[i] >= '0' && c[i] <= '9' && !digits2(second)) return std::nullopt;
  if (general && i < c.size() && c[i] == '.') {
    ++i;
    const size_t start = i;
    while (i < c.size() && c[i] >= '0' && c[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= c.size()) return std::nullopt;
  int64_t offset = 0;
  if (c[i] == 'Z') {
    ++i;
  } else if (c[i] == '+' || c[i] == '-') {
    const int sign = c[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0;
    if (!digits2(oh) || !digits2(om) || oh > 12 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != c.size()) return std::nullopt;
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] + (month == 2 && leap ? 1 : 0) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  // Days from the civil date (proleptic Gregorian).
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string serial_text(Bytes serial) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  Bytes magnitude = serial;
  std::string negated;
  if (!serial.empty() && (serial[0] & 0x80) != 0) {
    // Two's complement: the magnitude of a negative number.
    out += '-';
    negated.assign(serial.begin(), serial.end());
    for (auto& b : negated) b = static_cast<char>(~b);
    for (size_t k = negated.size(); k-- > 0;)
      if (++reinterpret_cast<uint8_t&>(negated[k]) != 0) break;
    magnitude = bytes_of(negated);
  }
  size_t k = 0;
  while (k < magnitude.size() && magnitude[k] == 0) ++k;
  if (k == magnitude.size()) return out + "0";
  if (magnitude[k] < 0x10) out += kHex[magnitude[k++]];
  for (; k < magnitude.size(); ++k) {
    out += kHex[magnitude[k] >> 4];
    out += kHex[magnitude[k] & 0x0f];
  }
  return out;
}

// The minimal DER header of an element with a one-byte tag.
std::string der_header(uint8_t tag, size_t length) {
  std::string h(1, static_cast<char>(tag));
  if (length < 0x80) {
    h += static_cast<char>(length);
    return h;
  }
  size_t n = 0;
  for (size_t l = length; l != 0; l >>= 8) ++n;
  h += static_cast<char>(0x80 | n);
  for (size_t k = n; k-- > 0;) h += static_cast<char>((length >> (8 * k)) & 0xff);
  return h;
}

bool minimal_header(const Element& e) {
  const Bytes head = e.whole.first(e.whole.size() - e.contents.size());
  if (head.empty() || (head[0] & 0x1f) == 0x1f) return false;
  const std::string want = der_header(head[0], e.contents.size());
  return head.size() == want.size() && std::memcmp(head.data(), want.data(), want.size()) == 0;
}

// The signature algorithm as libcrypto writes it again, nullopt when that
// is the bytes as read: minimal headers, parameters absent, NULL, or of a
// kind libcrypto keeps as read (SEQUENCE, SET, a tag that is not universal).
std::optional<std::string> algorithm_written_again(const Element& alg) {
  Reader r(alg.contents, kLenient);
  const auto oid = r.next();
  bool as_read = minimal_header(alg) && oid && minimal_header(*oid);
  if (as_read && !r.at_end()) {
    const auto p = r.next();
    const bool null = p && p->whole.size() == 2 && p->whole[0] == 0x05 && p->whole[1] == 0;
    const bool kept = p && (p->tag_class != der::kUniversal || p->tag_number == der::tag::Sequence ||
                            p->tag_number == der::tag::Set);
    as_read = null || kept;
  }
  if (as_read) return std::nullopt;
  const auto* in = alg.whole.data();
  X509_ALGOR* parsed = d2i_X509_ALGOR(nullptr, &in, static_cast<long>(alg.whole.size()));
  std::optional<std::string> out;
  unsigned char* buf = nullptr;
  const int len = parsed ? i2d_X509_ALGOR(parsed, &buf) : -1;
  if (len > 0) out.emplace(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_free(buf);
  X509_ALGOR_free(parsed);
  ERR_clear_error();
  return out;
}

// The certificate's DER form, which its fingerprints are taken over: the
// bytes as read when the outer header, the signature algorithm and the
// signature are DER (nearly always); otherwise these are written again as
// libcrypto writes them (minimal lengths, padding bits of the signature
// cleared), the to-be-signed part kept as read, as it was signed so.
void set_der_form(ParsedCertificate& pc, const Element& cert, const Raw& raw) {
  const auto bits = der::decode_bit_string(raw.signature.contents, kLenient);
  const Bytes sig = bits->bytes;
  const uint8_t unused = sig.empty() ? 0 : bits->unused_bits;
  const bool sig_as_read = minimal_header(raw.signature) && unused == bits->unused_bits &&
                           (sig.empty() || (sig.back() & ((1u << unused) - 1)) == 0);
  const std::optional<std::string> alg = algorithm_written_again(raw.outer_alg);
  const Bytes tbs = raw.tbs.whole;
  if (minimal_header(cert) && sig_as_read && !alg) {
    pc.der.assign(cert.whole.begin(), cert.whole.end());
    pc.tbs = span_in(cert.whole, tbs);
    pc.signature = span_in(cert.whole, sig);
  } else {
    std::string body = text_of(tbs);
    body += alg ? *alg : text_of(raw.outer_alg.whole);
    body += der_header(0x03, sig.size() + 1);
    body += static_cast<char>(unused);
    body += text_of(sig);
    if (!sig.empty()) body.back() = static_cast<char>(body.back() & (0xff << unused));
    pc.der = der_header(0x30, body.size());
    pc.tbs = {pc.der.size(), tbs.size()};
    pc.der += body;
    pc.signature = {pc.der.size() - sig.size(), sig.size()};
  }
  pc.signature_unused_bits = unused;
  pc.spki = {pc.tbs.offset + static_cast<size_t>(raw.spki.whole.data() - tbs.data()), raw.spki.whole.size()};
}

ParsedCertificate extract(Bytes input, bool exact) {
  Element cert;
  Raw raw = read_structure(input, cert);
  ParsedCertificate pc;
  set_der_form(pc, cert, raw);

  if (raw.has_version) {
    // Any INTEGER; one too large for a long reads as -1, as libcrypto has it.
    auto v = der::to_small_int(raw.version_field.contents);
    pc.version = v ? static_cast<long>(*v) : -1;
  }

  CertificateInfo& info = pc.info;
  info.subject = std::move(raw.subject_name.rendered);
  info.issuer = std::move(raw.issuer_name.rendered);
  pc.subject_attributes = std::move(raw.subject_name.attributes);
  pc.issuer_attributes = std::move(raw.issuer_name.attributes);
  if (exact && cert.whole.size() != input.size()) refuse("extra data after the certificate");
  std::string cn = _parse_dn_field("CN", info.subject);
  if (!cn.empty()) info.cn = std::move(cn);
  info.serial_number = serial_text(raw.serial.contents);

  const std::optional<KeyShape> shape = measured_key(raw.spki);
  read_key(raw.spki, shape, info);
  if (shape) {
    pc.measured_key_id = shape->id;
    auto span = [&](Bytes part) {
      return DerSpan{pc.spki.offset + static_cast<size_t>(part.data() - raw.spki.whole.data()), part.size()};
    };
    pc.rsa_modulus = span(shape->modulus);
    pc.rsa_exponent = span(shape->exponent);
  }

  Reader alg(raw.outer_alg.contents, kLenient);
  const Element sig_oid = *alg.next();
  const auto sig_params = alg.next();
  const SignatureKind& kind = signature_kind(sig_oid.contents);
  info.signature_algorithm = kind.name;
  pc.signature_hash_nid = kind.pss ? pss_hash_nid(sig_params) : kind.hash_nid;

  // In the order the analysis has always met them: Basic Constraints first.
  if (auto v = find_extension(raw, kOidBasicConstraints, "Basic Constraints"))
    info.basic_constraints = read_basic_constraints(*v);
  info.ca_flag = info.basic_constraints.present ? info.basic_constraints.ca : std::nullopt;
  if (auto v = find_extension(raw, kOidKeyUsage, "Key Usage")) info.key_usage = read_key_usage(*v);
  if (auto v = find_extension(raw, kOidExtKeyUsage, "Extended Key Usage"))
    info.extended_key_usage = read_extended_key_usage(*v);
  if (auto v = find_extension(raw, kOidSubjectAltName, "Subject Alternative Name"))
    info.subject_alternative_name = read_subject_alt_names(*v);

  Reader times(raw.validity.contents, kLenient);
  const Element not_before = *times.next(), not_after = *times.next();
  auto after = time_seconds(not_after);
  if (!after) refuse("Invalid notAfter time in certificate");
  auto before = time_seconds(not_before);
  if (!before) refuse("Invalid notBefore time in certificate");
  pc.not_after = info.not_after = *after;
  pc.not_before = info.not_before = *before;
  return pc;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The signature as a bit string: unused low bits of its last byte read as zero.
std::string signature_bytes(const ParsedCertificate& cert) {
  std::string signature(cert.der, cert.signature.offset, cert.signature.length);
  if (!signature.empty())
    signature.back() = static_cast<char>(signature.back() & (0xff << cert.signature_unused_bits));
  return signature;
}

bool verify_own_signature(const ParsedCertificate& cert, const std::string& signature, EVP_PKEY* key, int key_id) {
  const EVP_MD* md = nullptr;
  if (key_id != EVP_PKEY_ED25519 && key_id != EVP_PKEY_ED448) {
    if (cert.signature_hash_nid == NID_undef) return false;
    md = fetched_digest_by_nid(cert.signature_hash_nid);
    if (!md) return false;
  }
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  EVP_MD_CTX_reset(ctx.get());
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) <= 0) return false;
  if (key_id == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(cert.der.data());
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          bytes + cert.tbs.offset, cert.tbs.length) == 1;
}

// Whether the RSA public operation turns the signature into a PKCS#1
// v1.5 signature block (00 01 ...), as libcrypto's verification requires
// before it looks further. Numbers that operation would not take (an even
// modulus, an exponent not below it, ...) answer true: libcrypto decides.
bool pkcs1_block_possible(Bytes modulus, Bytes exponent, const std::string& signature) {
  struct Context {
    BN_CTX* ctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    ~Context() {
      BN_MONT_CTX_free(mont);
      BN_CTX_free(ctx);
    }
  };
  thread_local Context held;
  BN_CTX* ctx = held.ctx;
  if (!ctx || !held.mont) return true;
  BN_CTX_start(ctx);
  BIGNUM* n = BN_CTX_get(ctx);
  BIGNUM* e = BN_CTX_get(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  bool possible = true;
  if (x && BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), n) &&
      BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), e) &&
      BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), static_cast<int>(signature.size()), s) &&
      BN_is_odd(n) && !BN_is_zero(e) && BN_ucmp(n, e) > 0 && BN_ucmp(s, n) < 0 &&
      BN_num_bits(n) <= OPENSSL_RSA_MAX_MODULUS_BITS &&
      (BN_num_bits(n) <= OPENSSL_RSA_SMALL_MODULUS_BITS || BN_num_bits(e) <= OPENSSL_RSA_MAX_PUBEXP_BITS) &&
      BN_MONT_CTX_set(held.mont, n, ctx) && BN_to_montgomery(s, s, held.mont, ctx) && BN_copy(x, s)) {
    // s^e mod n, left to right in Montgomery form (the public exponent is
    // short: 65537 is 16 squarings and one product).
    bool ok = true;
    for (int bit = BN_num_bits(e) - 2; bit >= 0 && ok; --bit) {
      ok = BN_mod_mul_montgomery(x, x, x, held.mont, ctx);
      if (ok && BN_is_bit_set(e, bit)) ok = BN_mod_mul_montgomery(x, x, s, held.mont, ctx);
    }
    // The block, as many bytes as the signature, begins 00 01.
    if (ok && BN_from_montgomery(x, x, held.mont, ctx))
      possible = BN_num_bits(x) == static_cast<int>(8 * signature.size()) - 15;
  }
  BN_CTX_end(ctx);
  ERR_clear_error();
  return possible;
}

// An ECDSA signature libcrypto would look at: exactly the DER of a SEQUENCE
// of two INTEGERs (it refuses any other bytes before any arithmetic).
bool ecdsa_signature_shape(const std::string& signature) {
  const auto seq = der::read_single(bytes_of(signature));
  if (!seq || !seq->is_universal(der::tag::Sequence) || !seq->constructed) return false;
  Reader parts(seq->contents);
  for (int k = 0; k < 2; ++k) {
    const auto n = parts.next();
    if (!n || !der::read_integer_bytes(*n)) return false;
  }
  return parts.at_end();
}

}  // namespace

std::optional<std::string> ip_address_text(der::Bytes a) {
  if (a.size() == 16) return ipv6_text(a.data());
  if (a.size() != 4) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return std::string(buf);
}

CertificateRead read_certificate(der::Bytes der, bool exact) {
  CertificateRead result;
  try {
    result.certificate = extract(der, exact);
  } catch (const Refusal& r) {
    result.error = r.why;
    result.structural = r.structural;
  }
  return result;
}

std::optional<std::string> render_name(der::Bytes name_der) {
  try {
    Reader r(name_der, kLenient);
    auto e = r.next();
    if (!e) return std::nullopt;
    return parse_name(*e, true).rendered;
  } catch (const Refusal&) {
    return std::nullopt;
  }
}

CertificateInfo certificate_info(ParsedCertificate&& cert, const std::optional<std::string>& alias) {
  CertificateInfo info = std::move(cert.info);
  info.label = alias ? alias : info.cn;
  return info;
}

bool is_self_signed(const ParsedCertificate& cert) {
  const bool names = names_equal(cert.subject_attributes, cert.issuer_attributes);
  const auto* bytes = reinterpret_cast<const uint8_t*>(cert.der.data());
  const Bytes spki_bytes(bytes + cert.spki.offset, cert.spki.length);
  const std::string signature = signature_bytes(cert);
  // RSA and EC keys are judged by their signature alone. What libcrypto's
  // verification refuses early is refused here without loading the key: a
  // PKCS#1 signature not as long as the modulus or not turned into a
  // signature block by the key, an ECDSA signature that is not a DER pair
  // of INTEGERs.
  if (cert.measured_key_id == EVP_PKEY_RSA) {
    const Bytes modulus(bytes + cert.rsa_modulus.offset, cert.rsa_modulus.length);
    const Bytes exponent(bytes + cert.rsa_exponent.offset, cert.rsa_exponent.length);
    if (signature.size() != (magnitude_bits(modulus) + 7) / 8 || !pkcs1_block_possible(modulus, exponent, signature))
      return false;
  }
  if (cert.measured_key_id == EVP_PKEY_EC && !ecdsa_signature_shape(signature)) return false;
  PkeyPtr key = load_key(spki_bytes);
  // A key that cannot be loaded is judged like any other key type: by names.
  const int id = key ? EVP_PKEY_get_base_id(key.get()) : EVP_PKEY_NONE;
  bool result = names;
  if (id == EVP_PKEY_RSA || id == EVP_PKEY_EC)
    result = verify_own_signature(cert, signature, key.get(), id);
  else if (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448)
    result = names && verify_own_signature(cert, signature, key.get(), id);
  ERR_clear_error();
  return result;
}

}  // namespace vantrel
