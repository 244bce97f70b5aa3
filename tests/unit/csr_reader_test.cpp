// The request reader on its own: the fields it extracts from a minted
// request, and the refusals of the outer structure with the words
// libcrypto's decoder uses for them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "app/analysis/csr_reader.h"
#include "tests/support/cert_factory.h"
#include "tests/support/csr_differential.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// Views the string's bytes without copying, so the result is only usable while `s` is alive; every
// caller here passes a named string or uses the view within the same full expression.
der::Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A definite-length SEQUENCE around `contents`.
std::string sequence(const std::string& contents) {
  // Writes the SEQUENCE tag, then either a short-form length below 0x80 or the two-octet 0x82
  // form, e.g. 300 bytes of contents give 30 82 01 2c; contents must stay below 65536 bytes for
  // that form to hold their size.
  std::string out = "\x30";
  if (contents.size() < 0x80) {
    out += static_cast<char>(contents.size());
  } else {
    out += "\x82";
    out += static_cast<char>(contents.size() >> 8);
    out += static_cast<char>(contents.size() & 0xff);
  }
  return out + contents;
}

// The contents of the outer SEQUENCE of a DER request.
std::string outer_contents(const std::string& der) {
  // Lenient, so the strict reader's minimal-encoding rules do not stop the helper; `der` must hold
  // one readable element since the result is dereferenced as is, and the contents are copied out
  // because the element only views `der`.
  auto e = der::read_single(bytes_of(der), der::Mode::Lenient);
  return std::string(e->contents.begin(), e->contents.end());
}

// The to-be-signed part and the signature algorithm, without the signature.
std::string without_signature(const std::string& contents) {
  // Takes the first two children of the outer contents, the to-be-signed info and the algorithm,
  // and joins their full encodings with tag and length; the signature that follows is left out, so
  // sequence() of the result is a request with two fields.
  der::Reader r(bytes_of(contents), der::Mode::Lenient);
  const auto info = r.next();
  const auto alg = r.next();
  return std::string(info->whole.begin(), info->whole.end()) + std::string(alg->whole.begin(), alg->whole.end());
}

TEST(CsrReader, ReadsTheFieldsOfARequest) {
  CsrSpec spec;
  // Three RDNs, the middle one with two attributes; the expected subject lists them last RDN
  // first, joins attributes of one RDN with + and escapes the comma in a,b, while cn takes the
  // first CN in encoding order.
  spec.subject = Name{{{"O", "Acme"}}, {{"CN", "a,b"}, {"OU", "ops"}}, {{"CN", "second"}}};
  spec.key_usage = ku::digitalSignature | ku::keyEncipherment;
  spec.extended_key_usage = {"serverAuth", "1.2.3.4"};
  spec.san.dns = {"www.example.org"};
  spec.san.ip = {"2001:db8::1"};
  spec.san.email = {"a@example.org"};
  spec.san.directory_names = {dn({{"CN", "not shown"}})};
  // Raw extensions come after the typed ones in this order: an unknown OID with a NULL value, an
  // alternative-name extension whose only entry is a three-byte address, and a Key Usage value
  // that is not a BIT STRING.
  spec.raw_extensions = {{"1.2.3.4.5", std::string("\x05\x00", 2)},
                         {"2.5.29.17", std::string("\x30\x05\x87\x03\x01\x02\x03", 7)},
                         {"2.5.29.15", std::string("\x04\x00", 2)}};
  MintedCsr m = mint_csr(spec);
  const std::string der = to_der(m.req.get());
  // The second argument is the exact flag; true makes bytes after the request an error, as the
  // refusal cases below check.
  RequestRead read = read_request(bytes_of(der), true);
  ASSERT_TRUE(read) << read.error;
  const ParsedRequest& r = *read.request;

  EXPECT_EQ(r.der, der);
  EXPECT_EQ(r.subject, "CN=second,CN=a\\,b+OU=ops,O=Acme");
  EXPECT_EQ(r.cn, std::optional<std::string>("a,b"));  // the first one, unescaped
  EXPECT_EQ(r.signature_nid, NID_sha256WithRSAEncryption);
  EXPECT_EQ(r.signature_hash_nid, NID_sha256);

  unsigned char* spki = nullptr;
  const int spki_len = i2d_PUBKEY(m.key.get(), &spki);
  ASSERT_GT(spki_len, 0);
  // spki and tbs are offset and length pairs into r.der, so the reader must locate the same byte
  // ranges that libcrypto's own encoders produce for the key and the to-be-signed part.
  EXPECT_EQ(r.der.substr(r.spki.offset, r.spki.length), std::string(reinterpret_cast<char*>(spki), spki_len));
  OPENSSL_free(spki);
  unsigned char* tbs = nullptr;
  const int tbs_len = i2d_re_X509_REQ_tbs(m.req.get(), &tbs);
  ASSERT_GT(tbs_len, 0);
  EXPECT_EQ(r.der.substr(r.tbs.offset, r.tbs.length), std::string(reinterpret_cast<char*>(tbs), tbs_len));
  OPENSSL_free(tbs);
  const ASN1_BIT_STRING* sig = nullptr;
  X509_REQ_get0_signature(m.req.get(), &sig, nullptr);
  EXPECT_EQ(r.signature_value,
            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig)));

  using Kind = RequestExtension::Kind;
  using Alt = RequestAltName::Kind;
  // The three typed extensions come first and the three raw ones follow in the order given.
  ASSERT_EQ(r.extensions.size(), 6u);
  EXPECT_EQ(r.extensions[0].kind, Kind::KeyUsage);
  EXPECT_EQ(r.extensions[0].usages, (std::vector<std::string>{"DigitalSignature", "KeyEncipherment"}));
  EXPECT_EQ(r.extensions[1].kind, Kind::ExtKeyUsage);
  EXPECT_EQ(r.extensions[1].usages, (std::vector<std::string>{"serverAuth", "1.2.3.4"}));
  EXPECT_EQ(r.extensions[2].kind, Kind::SubjectAltName);
  ASSERT_EQ(r.extensions[2].names.size(), 3u);  // the directory name is not shown
  EXPECT_EQ(r.extensions[2].names[0].kind, Alt::Dns);
  EXPECT_EQ(r.extensions[2].names[0].value, std::optional<std::string>("www.example.org"));
  EXPECT_EQ(r.extensions[2].names[1].kind, Alt::Ip);
  EXPECT_EQ(r.extensions[2].names[1].value, std::optional<std::string>("2001:db8::1"));
  EXPECT_EQ(r.extensions[2].names[2].kind, Alt::Email);
  EXPECT_EQ(r.extensions[3].kind, Kind::Other);
  EXPECT_EQ(r.extensions[3].oid, "1.2.3.4.5");
  // A three-byte address decodes; it has no text.
  EXPECT_EQ(r.extensions[4].kind, Kind::SubjectAltName);
  ASSERT_EQ(r.extensions[4].names.size(), 1u);
  EXPECT_FALSE(r.extensions[4].names[0].value.has_value());
  // A Key Usage that is not a BIT STRING is kept as an other extension.
  EXPECT_EQ(r.extensions[5].kind, Kind::Other);
  EXPECT_EQ(r.extensions[5].oid, "2.5.29.15");
}

TEST(CsrReader, SignatureHashes) {
  struct Case {
    const char* name;
    KeySpec key;
    SignatureSpec signature;
    int hash_nid;
  };
  // The hash comes from the RSASSA-PSS parameters when the algorithm has them, and Ed25519 signs
  // with no separate digest, so its hash is NID_undef while the request still reads.
  const Case cases[] = {
      {"RSA-PSS names its hash", {KeyType::RSA, 2048}, {Hash::SHA384, true}, NID_sha384},
      {"ECDSA", {KeyType::EC_P256}, {Hash::SHA512}, NID_sha512},
      {"Ed25519 has none", {KeyType::Ed25519}, {}, NID_undef},
  };
  for (const auto& c : cases) {
    CsrSpec spec;
    spec.key = c.key;
    spec.signature = c.signature;
    RequestRead read = read_request(bytes_of(to_der(mint_csr(spec).req.get())), true);
    ASSERT_TRUE(read) << c.name << ": " << read.error;
    EXPECT_EQ(read.request->signature_hash_nid, c.hash_nid) << c.name;
  }
}

// RSASSA-PSS parameters are read as the analysis always read them: the
// hash is whatever their first field names, once they decode; the mask is
// not judged.
TEST(CsrReader, HashOfRsaPssParameters) {
  CsrSpec spec;
  const std::string der = to_der(mint_csr(spec).req.get());
  const std::string contents = outer_contents(der);
  der::Reader parts(bytes_of(contents), der::Mode::Lenient);
  const auto info = parts.next();
  // The request's own signature algorithm is skipped; each case puts an RSASSA-PSS algorithm with
  // its own parameters in its place.
  parts.next();
  const auto sig = parts.next();
  const std::string pss_oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 11);
  const std::string sha256("\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00", 15);
  const std::string other_alg("\x30\x05\x06\x03\x2a\x03\x04", 7);
  // A context tag with a one-octet short-form length, so `inner` must stay under 128 bytes.
  auto tagged = [](char tag, const std::string& inner) { return std::string(1, tag) + static_cast<char>(inner.size()) + inner; };
  struct Case {
    const char* name;
    std::string params;
    int hash_nid;
  };
  // No case makes the request unreadable: empty parameters give SHA-1, while parameters that do
  // not decode in order, name an unknown hash or are not a SEQUENCE all give NID_undef.
  const Case cases[] = {
      {"none named: SHA-1", sequence(""), NID_sha1},
      {"SHA-256, any mask", sequence(tagged('\xa0', sha256) + tagged('\xa1', other_alg)), NID_sha256},
      {"an unknown hash", sequence(tagged('\xa0', other_alg)), NID_undef},
      {"fields out of order", sequence(tagged('\xa1', other_alg) + tagged('\xa0', sha256)), NID_undef},
      {"a salt that is no INTEGER", sequence(tagged('\xa0', sha256) + tagged('\xa2', std::string("\x05\x00", 2))),
       NID_undef},
      {"not a SEQUENCE", std::string("\x05\x00", 2), NID_undef},
  };
  for (const auto& c : cases) {
    // The original info and signature BIT STRING are kept byte for byte, so the signature no
    // longer matches the new algorithm; reading must therefore succeed without the signature
    // checking out.
    const std::string request = sequence(std::string(info->whole.begin(), info->whole.end()) +
                                         sequence(pss_oid + c.params) +
                                         std::string(sig->whole.begin(), sig->whole.end()));
    RequestRead read = read_request(bytes_of(request), true);
    ASSERT_TRUE(read) << c.name << ": " << read.error;
    EXPECT_EQ(read.request->signature_nid, NID_rsassaPss) << c.name;
    EXPECT_EQ(read.request->signature_hash_nid, c.hash_nid) << c.name;
    EXPECT_EQ(request_difference(request), "") << c.name;
  }
}

TEST(CsrReader, RefusalsOfTheOuterStructure) {
  CsrSpec spec;
  spec.key = {KeyType::EC_P256};
  spec.signature = {Hash::SHA256};
  const std::string der = to_der(mint_csr(spec).req.get());
  const std::string contents = outer_contents(der);
  struct Case {
    const char* name;
    std::string bytes;
    // True as for a whole file, where trailing bytes are refused; false as for a PEM block, where
    // they are allowed.
    bool exact;
    std::string error;  // "" when read
    // Expected true for refusals of the outer DER itself, and false both for successful reads and
    // for the trailing-data refusal.
    bool structural;
  };
  // The long form 30 81 00 has nothing after its length and is refused, matching the DER reader's
  // truncated long-form zero; an indefinite length reads only when closed by end-of-contents
  // octets.
  const Case cases[] = {
      {"empty", "", true, "too small", true},
      {"empty SEQUENCE", std::string("\x30\x00", 2), true, "field missing", true},
      {"empty SEQUENCE, long-form length", std::string("\x30\x81\x00", 3), true, "nested asn1 error", true},
      {"signature missing", sequence(without_signature(contents)), true, "field missing", true},
      {"primitive SEQUENCE", std::string("\x10") + der.substr(1), true, "sequence not constructed", true},
      {"a SET", std::string("\x31") + der.substr(1), true, "nested asn1 error", true},
      {"truncated", der.substr(0, der.size() - 1), true, "nested asn1 error", true},
      {"a field after the signature", sequence(contents + std::string("\x05\x00", 2)), true,
       "sequence length mismatch", true},
      {"end-of-contents among the fields", sequence(std::string("\x00\x00", 2) + contents), true, "unexpected eoc",
       true},
      {"trailing byte in a file", der + "x", true, "trailing data after the request", false},
      {"trailing byte in a PEM block", der + "x", false, "", false},
      {"indefinite length, closed", std::string("\x30\x80", 2) + contents + std::string("\x00\x00", 2), true, "",
       false},
      {"indefinite length, never closed", std::string("\x30\x80", 2) + contents, true, "missing eoc", true},
  };
  for (const auto& c : cases) {
    RequestRead read = read_request(bytes_of(c.bytes), c.exact);
    EXPECT_EQ(read.error, c.error) << c.name;
    // A read converts to true exactly when its error text is empty, whatever structural says.
    EXPECT_EQ(static_cast<bool>(read), c.error.empty()) << c.name;
    EXPECT_EQ(read.structural, c.structural) << c.name;
  }
}

}  // namespace
}  // namespace vantrel
