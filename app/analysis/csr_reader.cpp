// Signing-request fields read straight from the DER bytes, accepted or
// refused as libcrypto's request decoder does (lenient lengths and BOOLEANs,
// names whose strings convert to UTF-8, attribute values of type ANY), so
// that a request shows the same text as before.
#include "app/analysis/csr_reader.h"

#include <openssl/objects.h>

#include <cstring>
#include <string_view>

namespace vantrel {
namespace {

using der::Bytes;
using der::Element;
using der::Reader;
constexpr der::Mode kLenient = der::Mode::Lenient;

// A refusal of the encoding. libcrypto words a fault inside the request as
// a nested one; only the outer SEQUENCE's own faults keep their words.
[[noreturn]] void malformed(const char* why = "nested asn1 error") { throw Refusal{why, true, ""}; }

Element next(Reader& r) {
  auto e = r.next();
  if (!e) malformed();
  return *e;
}

void expect_sequence(const Element& e) {
  if (!e.is_universal(der::tag::Sequence) || !e.constructed) malformed();
}

void expect_end(const Reader& r) {
  if (!r.at_end()) malformed();
}

bool is_oid(const Element& e) {
  return e.is_universal(der::tag::Oid) && !e.constructed && der::decode_oid(e.contents);
}

// Items of a SEQUENCE OF / SET OF: an end-of-contents marker is a fault.
std::optional<Element> next_item(Reader& r) {
  if (r.at_end()) return std::nullopt;
  Element e = next(r);
  if (e.is_universal(0) && !e.constructed && e.contents.empty()) malformed();
  return e;
}

bool at_eoc(const Reader& r, Bytes in) {
  const size_t at = r.offset();
  return at + 2 <= in.size() && in[at] == 0 && in[at + 1] == 0;
}

// BIT STRING contents as libcrypto's decoder takes them: the count of
// unused bits (0..7) and any bytes, even none.
bool bit_string_ok(Bytes contents) { return !contents.empty() && contents[0] <= 7; }

// The contents of a BIT STRING field as libcrypto's decoder reads them:
// a primitive one's own, or the pieces of a constructed (BER) one joined;
// nullopt when it refuses them.
std::optional<std::string> bit_string_value(const Element& e) {
  if (!e.is_universal(der::tag::BitString)) return std::nullopt;
  std::string value;
  if (!e.constructed)
    value.assign(e.contents.begin(), e.contents.end());
  else if (!collect(e.contents, 1, value))
    return std::nullopt;
  if (!bit_string_ok(Bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size()))) return std::nullopt;
  return value;
}

// A value of type ANY: libcrypto does not hold the times to a length here,
// and holds the joined pieces of a constructed string to the rules of its
// type.
bool any_ok(const Element& e) {
  if (e.tag_class != der::kUniversal) return true;
  const uint32_t t = e.tag_number;
  if (!e.constructed) return t == der::tag::UtcTime || t == der::tag::GeneralizedTime || valid_any(e);
  if (!valid_any(e)) return false;
  std::string joined;
  if (t == der::tag::BitString || t == der::tag::BmpString || t == der::tag::UniversalString) {
    collect(e.contents, 1, joined);
    const Bytes b(reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
    if (t == der::tag::BitString) return bit_string_ok(b);
    return joined.size() % (t == der::tag::BmpString ? 2 : 4) == 0;
  }
  return true;
}

// An AlgorithmIdentifier: OID, optional parameters of type ANY, nothing after.
bool algorithm_ok(const Element& e) {
  if (!e.is_universal(der::tag::Sequence) || !e.constructed) return false;
  Reader r(e.contents, kLenient);
  auto oid = r.next();
  if (!oid || !is_oid(*oid)) return false;
  if (!r.at_end()) {
    if (at_eoc(r, e.contents)) return false;
    auto params = r.next();
    if (!params || !any_ok(*params)) return false;
  }
  return r.at_end();
}

DerSpan span_in(Bytes whole, Bytes part) {
  return {static_cast<size_t>(part.data() - whole.data()), part.size()};
}

template <size_t N>
bool oid_is(Bytes oid, const uint8_t (&known)[N]) {
  return oid.size() == N && std::memcmp(oid.data(), known, N) == 0;
}

constexpr uint8_t kOidCommonName[] = {0x55, 0x04, 0x03};
constexpr uint8_t kOidRsaPss[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
// PKCS #9 extensionRequest, and the older one libcrypto also looks for.
constexpr uint8_t kOidExtensionRequest[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x0e};
constexpr uint8_t kOidMsExtensionRequest[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0e};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1d, 0x0f};
constexpr uint8_t kOidExtKeyUsage[] = {0x55, 0x1d, 0x25};
constexpr uint8_t kOidSubjectAltName[] = {0x55, 0x1d, 0x11};

// The hash named by RSASSA-PSS parameters (SHA-1 when they name none),
// read as the analysis always read it: the parameters must decode as
// libcrypto decodes them (fields [0] to [3] in order, each optional, an
// AlgorithmIdentifier or an INTEGER inside), and the hash is whatever
// object its OID is; NID_undef when they do not decode or the OID is
// unknown.
int pss_hash(const std::optional<Element>& params) {
  if (!params || !params->is_universal(der::tag::Sequence) || !params->constructed) return NID_undef;
  Reader r(params->contents, kLenient);
  std::optional<Element> hash;
  uint32_t next_field = 0;
  while (!r.at_end()) {
    if (at_eoc(r, params->contents)) return NID_undef;
    auto e = r.next();
    if (!e || e->tag_class != der::kContext || !e->constructed || e->tag_number < next_field || e->tag_number > 3)
      return NID_undef;
    Reader inner(e->contents, kLenient);
    auto v = inner.next();
    if (!v || !inner.at_end()) return NID_undef;
    if (e->tag_number <= 1) {
      if (!algorithm_ok(*v)) return NID_undef;
    } else if (!v->is_universal(der::tag::Integer) || v->constructed || !der::decode_integer_bytes(v->contents)) {
      return NID_undef;
    }
    if (e->tag_number == 0) hash = v;
    next_field = e->tag_number + 1;
  }
  if (!hash) return NID_sha1;
  Reader a(hash->contents, kLenient);
  return nid_of(a.next()->contents);
}

// The first common name of a Name already read by render_name, as
// libcrypto converts it to UTF-8: nullopt for a value that is not one of
// the string types it converts.
std::optional<std::string> first_common_name(const Element& name) {
  Reader rdns(name.contents, kLenient);
  while (auto rdn = rdns.next()) {
    Reader entries(rdn->contents, kLenient);
    while (auto entry = entries.next()) {
      Reader fields(entry->contents, kLenient);
      auto type = fields.next();
      auto value = fields.next();
      if (!type || !value || !oid_is(type->contents, kOidCommonName)) continue;
      switch (value->tag_number) {
        case der::tag::Utf8String: case der::tag::NumericString: case der::tag::PrintableString:
        case der::tag::T61String: case der::tag::IA5String: case der::tag::UniversalString:
        case der::tag::BmpString: {
          if (value->tag_class != der::kUniversal || value->constructed) return std::nullopt;
          auto text = der::decode_string(value->tag_number, value->contents, kLenient);
          if (!text) return std::nullopt;
          return *text;
        }
        default:
          return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// Dotted text as libcrypto prints it into its 128-byte buffer.
std::string dotted(Bytes oid) {
  auto text = der::decode_oid(oid);
  std::string out = text ? *text : "";
  if (out.size() > 127) out.resize(127);
  return out;
}

// The Extended Key Usage names: libcrypto's short name, else the OID.
std::vector<std::string> usage_names(Bytes value) {
  std::vector<std::string> out;
  Reader top(value, kLenient);
  Reader r(top.next()->contents, kLenient);
  while (auto oid = r.next()) {
    const int nid = nid_of(oid->contents);
    out.push_back(nid != NID_undef ? OBJ_nid2sn(nid) : dotted(oid->contents));
  }
  return out;
}

// The shown alternative names in the order of the extension.
std::vector<RequestAltName> alt_names(Bytes value) {
  std::vector<RequestAltName> out;
  Reader top(value, kLenient);
  Reader r(top.next()->contents, kLenient);
  while (auto g = r.next()) {
    RequestAltName name;
    switch (g->tag_number) {
      case 1: name.kind = RequestAltName::Kind::Email; break;
      case 2: name.kind = RequestAltName::Kind::Dns; break;
      case 6: name.kind = RequestAltName::Kind::Uri; break;
      case 7: name.kind = RequestAltName::Kind::Ip; break;
      default: continue;
    }
    std::string text;
    if (g->constructed)
      collect(g->contents, 1, text);
    else
      text.assign(g->contents.begin(), g->contents.end());
    if (name.kind == RequestAltName::Kind::Ip)
      name.value = ip_address_text(Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    else
      name.value = std::move(text);
    out.push_back(std::move(name));
  }
  return out;
}

// A DirectoryString, as the field of an ediPartyName holds it.
bool directory_string_ok(const Element& e) {
  if (e.tag_class != der::kUniversal) return false;
  switch (e.tag_number) {
    case der::tag::T61String: case der::tag::PrintableString: case der::tag::Utf8String: break;
    case der::tag::BmpString: if (!e.constructed && e.contents.size() % 2 != 0) return false; break;
    case der::tag::UniversalString: if (!e.constructed && e.contents.size() % 4 != 0) return false; break;
    default: return false;
  }
  std::string ignored;
  return !e.constructed || collect(e.contents, 1, ignored);
}

// The ediPartyNames of a Subject Alternative Name value: an optional
// [0] and a required [1], each an explicitly tagged DirectoryString.
// read_subject_alt_names leaves their contents unread; libcrypto decodes them.
bool edi_party_names_ok(Bytes value) {
  Reader top(value, kLenient);
  auto seq = top.next();
  if (!seq || !seq->is_universal(der::tag::Sequence)) return true;  // judged by read_subject_alt_names
  Reader r(seq->contents, kLenient);
  while (auto g = r.next()) {
    if (!g->is(der::kContext, 5) || !g->constructed) continue;
    Reader f(g->contents, kLenient);
    auto field = f.next();
    for (uint32_t number : {0u, 1u}) {
      if (!field || !field->is(der::kContext, number)) {
        if (number == 0) continue;
        return false;
      }
      if (!field->constructed) return false;
      Reader inner(field->contents, kLenient);
      auto text = inner.next();
      if (!text || !inner.at_end() || !directory_string_ok(*text)) return false;
      field = f.next();
    }
    if (field || f.error()) return false;
  }
  return true;
}

// One extension; a usage or name extension whose value libcrypto's decoder
// refuses is kept as an other one.
RequestExtension read_extension(Bytes oid, Bytes value) {
  RequestExtension ext;
  ext.oid = dotted(oid);
  try {
    if (oid_is(oid, kOidKeyUsage)) {
      ext.usages = read_key_usage(value);
      ext.kind = RequestExtension::Kind::KeyUsage;
    } else if (oid_is(oid, kOidExtKeyUsage)) {
      read_extended_key_usage(value);
      ext.usages = usage_names(value);
      ext.kind = RequestExtension::Kind::ExtKeyUsage;
    } else if (oid_is(oid, kOidSubjectAltName)) {
      try {
        read_subject_alt_names(value);
      } catch (const Refusal& r) {
        // The length of an address is judged after decoding, here per name.
        if (r.why.find("invalid IP address length") == std::string::npos) throw;
      }
      if (!edi_party_names_ok(value)) throw Refusal{"Malformed Subject Alternative Name extension", false, ""};
      ext.names = alt_names(value);
      ext.kind = RequestExtension::Kind::SubjectAltName;
    }
  } catch (const Refusal&) {
    ext = RequestExtension{};
    ext.oid = dotted(oid);
  }
  return ext;
}

// The requested extensions: the first value of the extensionRequest
// attribute (else of the older one), a SEQUENCE OF Extension. Anything
// libcrypto would not decode there means no extensions at all.
std::vector<RequestExtension> read_extensions(const std::vector<Element>& attributes) {
  std::optional<Element> found;
  for (const uint8_t* want : {kOidExtensionRequest, kOidMsExtensionRequest}) {
    const size_t want_size = want == kOidExtensionRequest ? sizeof kOidExtensionRequest : sizeof kOidMsExtensionRequest;
    for (const Element& attr : attributes) {
      Reader f(attr.contents, kLenient);
      const Element oid = *f.next();
      if (oid.contents.size() != want_size || std::memcmp(oid.contents.data(), want, want_size) != 0) continue;
      Reader values(f.next()->contents, kLenient);
      auto first = values.next();
      if (!first) return {};
      found = first;
      break;
    }
    if (found) break;
  }
  if (!found || !found->is_universal(der::tag::Sequence)) return {};

  std::vector<std::pair<Bytes, Bytes>> raw;
  std::vector<std::string> joined;
  joined.reserve(16);
  try {
    Reader items(found->contents, kLenient);
    while (auto item = next_item(items)) {
      expect_sequence(*item);
      Reader x(item->contents, kLenient);
      Element oid = next(x);
      if (!is_oid(oid)) malformed();
      Element v = next(x);
      if (v.is_universal(der::tag::Boolean)) {
        if (v.constructed || v.contents.size() != 1) malformed();
        v = next(x);
      }
      if (!v.is_universal(der::tag::OctetString)) malformed();
      expect_end(x);
      if (v.constructed) {
        std::string value;
        if (!collect(v.contents, 1, value)) malformed();
        joined.push_back(std::move(value));
        raw.emplace_back(oid.contents, Bytes());
      } else {
        raw.emplace_back(oid.contents, v.contents);
      }
    }
  } catch (const Refusal&) {
    return {};
  }
  std::vector<RequestExtension> out;
  size_t next_joined = 0;
  for (const auto& [oid, value] : raw) {
    Bytes v = value;
    if (v.data() == nullptr) {
      const std::string& s = joined[next_joined++];
      v = Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    out.push_back(read_extension(oid, v));
  }
  return out;
}

// The to-be-signed part: version, subject, key and attributes.
struct Info {
  Element subject, spki;
  std::string rendered;
  std::vector<Element> attributes;
};

Info read_info(const Element& info) {
  Info out;
  expect_sequence(info);
  Reader f(info.contents, kLenient);
  const Element version = next(f);
  if (!version.is_universal(der::tag::Integer) || version.constructed || !der::decode_integer_bytes(version.contents))
    malformed();
  out.subject = next(f);
  auto rendered = render_name(out.subject.whole);
  if (!rendered) malformed();
  out.spki = next(f);
  expect_sequence(out.spki);
  {
    Reader k(out.spki.contents, kLenient);
    if (!algorithm_ok(next(k))) malformed();
    if (!bit_string_value(next(k))) malformed();
    expect_end(k);
  }
  // The attributes: [0] IMPLICIT SET OF Attribute, optional in practice.
  if (!f.at_end()) {
    const Element set = next(f);
    if (!set.is(der::kContext, 0)) malformed();
    Reader items(set.contents, kLenient);
    while (auto attr = next_item(items)) {
      expect_sequence(*attr);
      Reader a(attr->contents, kLenient);
      if (!is_oid(next(a))) malformed();
      const Element values = next(a);
      if (!values.is_universal(der::tag::Set)) malformed();
      expect_end(a);
      Reader v(values.contents, kLenient);
      while (auto value = next_item(v))
        if (!any_ok(*value)) malformed();
      out.attributes.push_back(*attr);
    }
  }
  expect_end(f);

  out.rendered = std::move(*rendered);
  return out;
}

ParsedRequest extract(Bytes input, bool exact) {
  if (input.empty()) malformed("too small");
  // The outer SEQUENCE, definite or (BER) indefinite: libcrypto reads both
  // and words the faults of this level itself.
  Bytes contents;
  const bool indefinite = input.size() >= 2 && input[0] == 0x30 && input[1] == 0x80;
  if (indefinite) {
    contents = input.subspan(2);
  } else {
    Reader outer(input, kLenient);
    const Element req = next(outer);
    // libcrypto wants a byte after a long-form length: an empty SEQUENCE so
    // written at the very end of the input is refused.
    if ((input[1] & 0x80) != 0 && req.contents.empty() && outer.at_end()) malformed();
    if (req.is_universal(der::tag::Sequence) && !req.constructed) malformed("sequence not constructed");
    expect_sequence(req);
    contents = req.contents;
  }
  Reader parts(contents, kLenient);
  std::optional<Element> info, alg;
  std::optional<Info> read;
  std::optional<std::string> signature;
  int fields = 0;
  bool eoc = false;
  for (; fields < 3 && !parts.at_end(); ++fields) {
    if (at_eoc(parts, contents)) {
      if (!indefinite) malformed("unexpected eoc");
      parts.next();
      eoc = true;
      break;
    }
    const Element e = next(parts);
    if (fields == 0) {
      expect_sequence(e);
      read = read_info(e);
      info = e;
    } else if (fields == 1) {
      if (!algorithm_ok(e)) malformed();
      alg = e;
    } else {
      signature = bit_string_value(e);
      if (!signature) malformed();
    }
  }
  if (indefinite && !eoc) {
    if (!at_eoc(parts, contents)) malformed("missing eoc");
    parts.next();
  }
  if (!indefinite && !parts.at_end()) malformed("sequence length mismatch");
  if (fields < 3) malformed("field missing");
  const Bytes whole = indefinite ? input.first(2 + parts.offset()) : input.first(contents.data() + contents.size() - input.data());
  if (exact && whole.size() != input.size()) throw Refusal{"trailing data after the request", false, ""};

  ParsedRequest pr;
  pr.der.assign(whole.begin(), whole.end());
  pr.tbs = span_in(whole, info->whole);
  // The bits as bytes, the unused low bits of the last one cleared.
  pr.signature_value = signature->substr(1);
  if (!pr.signature_value.empty())
    pr.signature_value.back() = static_cast<char>(pr.signature_value.back() & (0xff << (*signature)[0]));
  pr.spki = span_in(whole, read->spki.whole);
  pr.subject = std::move(read->rendered);
  pr.cn = first_common_name(read->subject);

  Reader a(alg->contents, kLenient);
  const Element sig_oid = *a.next();
  const auto sig_params = a.next();
  pr.signature_nid = nid_of(sig_oid.contents);
  if (oid_is(sig_oid.contents, kOidRsaPss)) {
    pr.signature_hash_nid = pss_hash(sig_params);
  } else {
    int md = NID_undef, pk = NID_undef;
    if (pr.signature_nid != NID_undef && OBJ_find_sigid_algs(pr.signature_nid, &md, &pk)) pr.signature_hash_nid = md;
  }
  pr.extensions = read_extensions(read->attributes);
  return pr;
}

}  // namespace

RequestRead read_request(der::Bytes der, bool exact) {
  RequestRead result;
  try {
    result.request = extract(der, exact);
  } catch (const Refusal& r) {
    result.error = r.why;
    result.structural = r.structural;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace vantrel
