// The DER reader against libcrypto's decoder and the extraction built on it:
// the same acceptance, the same refusal words and the same records on the
// fixtures, the system trust store, a table of minted certificates, a
// generated corpus and mutants of them.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/analysis/der.h"
#include "app/analysis/x509_reader.h"
#include "tests/support/cert_factory.h"
#include "tests/support/differential.h"
#include "tests/support/test_env.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// The DER certificates of a file: its PEM certificate blocks, the
// certificates of a PKCS#7 bundle, or the file itself.
std::vector<std::string> certificates_in(const std::string& data) {
  std::vector<std::string> out;
  BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  char *name = nullptr, *header = nullptr;
  unsigned char* bytes = nullptr;
  long len = 0;
  while (PEM_read_bio(bio, &name, &header, &bytes, &len) == 1) {
    if (std::string(name) == "CERTIFICATE") out.emplace_back(reinterpret_cast<char*>(bytes), static_cast<size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(bytes);
  }
  BIO_free(bio);
  ERR_clear_error();
  if (!out.empty()) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  if (PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(data.size()))) {
    if (PKCS7_type_is_signed(p7) && p7->d.sign->cert)
      for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) out.push_back(to_der(sk_X509_value(p7->d.sign->cert, i)));
    PKCS7_free(p7);
  }
  ERR_clear_error();
  if (out.empty()) out.push_back(data);
  return out;
}

void expect_same(const std::string& der, const std::string& what) {
  const std::string diff = reader_difference(der);
  EXPECT_TRUE(diff.empty()) << what << "\n" << diff;
}

// A spread of certificates: every key type and signature, names with
// multi-valued RDNs, escapes, non-ASCII text, e-mail and non-string values,
// every extension shape the analysis reads.
std::vector<CertSpec> certificate_table() {
  std::vector<CertSpec> specs;
  const KeySpec keys[] = {{KeyType::RSA, 1024}, {KeyType::RSA, 2048}, {KeyType::EC_P192}, {KeyType::EC_P256},
                          {KeyType::EC_P384},   {KeyType::EC_P521},   {KeyType::DSA, 2048}, {KeyType::Ed25519},
                          {KeyType::Ed448}};
  const SignatureSpec sigs[] = {{Hash::MD5}, {Hash::SHA1}, {Hash::SHA256}, {Hash::SHA512}, {Hash::SHA3_256},
                                {Hash::SHA256, true}};
  for (const auto& k : keys)
    for (const auto& s : sigs) {
      CertSpec spec;
      spec.key = k;
      spec.signature = s;
      spec.signing_key = nullptr;
      specs.push_back(spec);
    }
  const Name names[] = {
      dn({{"C", "FR"}, {"O", "Acme, Inc."}, {"OU", "#ops"}, {"CN", " spaced "}}),
      Name{{{"O", "x"}, {"CN", "a+b"}}, {{"DC", "example"}}},
      dn({{"CN", "Ünïcödé 証明書"}, {"emailAddress", "ops@example.org"}}),
      dn({{"2.5.4.5", "1234"}, {"UID", "u"}, {"STREET", "1 rue;x"}, {"L", "a<b>c\"d\\e"}}),
      dn({{"CN", "x"}}),
  };
  for (const auto& n : names) {
    CertSpec spec;
    spec.subject = n;
    specs.push_back(spec);
  }
  CertSpec ext;
  ext.key_usage = ku::digitalSignature | ku::keyAgreement | ku::encipherOnly | ku::decipherOnly | ku::cRLSign;
  ext.extended_key_usage = {"serverAuth", "clientAuth", "codeSigning", "emailProtection", "timeStamping",
                            "OCSPSigning", "msSmartcardLogin", "1.2.3.4"};
  ext.san.dns = {"www.example.org", "*.example.org"};
  ext.san.ip = {"192.0.2.1", "2001:db8::1", "::ffff:10.0.0.1", "1:0:0:1:0:0:0:1"};
  ext.san.email = {"a@example.org"};
  ext.san.uri = {"https://example.org/x"};
  ext.san.directory_names = {dn({{"CN", "dir"}})};
  ext.san.other_names = {{"1.3.6.1.4.1.311.20.2.3", "upn@example.org"}};
  ext.basic_constraints = BasicConstraintsSpec{true, 7};
  specs.push_back(ext);
  for (std::optional<long> path : {std::optional<long>{}, std::optional<long>{0}}) {
    CertSpec bc;
    bc.basic_constraints = BasicConstraintsSpec{false, path};
    specs.push_back(bc);
  }
  CertSpec v1;
  v1.version = 1;
  specs.push_back(v1);
  CertSpec serials;
  serials.serial_bytes = {0x80, 0x00, 0x01};  // negative
  specs.push_back(serials);
  CertSpec times;
  times.not_before = -631152000;
  times.not_after = 253402300799;
  specs.push_back(times);
  CertSpec broken;
  broken.raw_extensions = {malformed_basic_constraints()};
  specs.push_back(broken);
  // Alternative names the tool does not show must still be well formed:
  // ediPartyName ([0] nameAssigner OPTIONAL, [1] partyName, explicit
  // DirectoryStrings), x400Address and otherName, good and broken.
  auto tlv = [](uint8_t tag, const std::string& body) { return std::string{char(tag), char(body.size())} + body; };
  // A UTF8String in `layers` constructed encodings, one inside the other.
  auto nested_string = [&tlv](int layers) {
    std::string s = tlv(0x0C, "a");
    for (int i = 0; i < layers; ++i) s = tlv(0x2C, s);
    return s;
  };
  const std::string dns = tlv(0x82, "a.example.org");
  const std::string party = tlv(0xA1, tlv(0x0C, "party"));
  for (const std::string& name : {
           tlv(0xA5, tlv(0xA0, tlv(0x0C, "assigner")) + party),
           tlv(0xA5, tlv(0xA1, tlv(0x1E, std::string("\0A\0B", 4)))),
           tlv(0xA5, party + tlv(0x05, "")),             // trailing element
           tlv(0xA5, tlv(0xA0, tlv(0x0C, "assigner"))),  // no partyName
           tlv(0xA5, tlv(0xA1, tlv(0x16, "ia5"))),       // not a DirectoryString
           tlv(0xA5, tlv(0xA1, tlv(0x1E, "odd"))),       // BMPString of odd length
           tlv(0xA5, std::string(2, '\0') + party),      // end-of-contents first
           tlv(0xA5, ""),
           tlv(0x85, party),                             // primitive
           tlv(0xA3, tlv(0x30, "")),                      // x400Address
           // otherName values are ANY: a constructed string is read as its
           // joined pieces, and pieces that do not parse are refused.
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0xA0, tlv(0x2C, tlv(0x0C, "ab") + tlv(0x04, "c")))),
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0xA0, tlv(0x2C, std::string("\x0C\x05" "ab")))),
           // Constructed strings nest at most so deep.
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0xA0, nested_string(5))),
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0xA0, nested_string(6))),
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0xA0, nested_string(7))),
                // Faults of a choice, worded by libcrypto's decoder.
           tlv(0x16, "ia5"),                                    // not a context tag
           tlv(0x83, ""),                                        // x400Address, primitive
           tlv(0x84, tlv(0x30, "")),                             // directoryName, primitive
           tlv(0xA4, tlv(0x30, "") + tlv(0x05, "")),             // directoryName, two elements
           tlv(0xA8, tlv(0x06, "\x2b")),                        // registeredID, constructed
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01")),               // otherName without its value
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0x80, "")),  // otherName value, primitive
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0xA0, tlv(0x05, "") + tlv(0x05, ""))),
           tlv(0xA5, tlv(0xA1, tlv(0x80, "x"))),                 // partyName not universal
           tlv(0xA5, tlv(0xA1, "")),                              // explicit tags holding nothing
           tlv(0xA4, ""),
           tlv(0xA0, tlv(0x06, "\x2b\x06\x01") + tlv(0xA0, "")),
       }) {
    CertSpec san;
    san.raw_extensions = {RawExtension{"2.5.29.17", tlv(0x30, dns + name)}};
    specs.push_back(san);
  }
  // Names inside a directoryName: structure first, then text; a constructed
  // string is read as its pieces joined.
  auto entry = [&tlv](const std::string& value) {
    return tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + value));
  };
  for (const std::string& rdns : {
           entry(tlv(0x2C, tlv(0x0C, "ab") + tlv(0x04, "c"))),
           entry(tlv(0x0C, "\xff")) + entry(tlv(0x0C, "ok")),
           entry(tlv(0x0C, "\xff")) + tlv(0x31, tlv(0x10, "")),  // bad text, then a primitive entry
           entry(tlv(0x1E, "odd")),
           entry(tlv(0x1C, "dir name")),                           // beyond Unicode
           entry(tlv(0x0C, "\xf4\x90\x80\x80")),
           entry(tlv(0x0C, "\xed\xa0\x80")),                     // a surrogate
           entry(tlv(0x1E, std::string("\xd8\x00", 2))),
           entry(tlv(0x01, "\x01")),                              // not a string type
           entry(tlv(0x8C, "ab")),                                 // not universal
           tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03"))),        // no value
           tlv(0x31, tlv(0x30, tlv(0x26, tlv(0x06, "\x55")) + tlv(0x0C, "a"))),  // constructed type
       }) {
    CertSpec san;
    san.raw_extensions = {RawExtension{"2.5.29.17", tlv(0x30, tlv(0xA4, tlv(0x30, rdns)))}};
    specs.push_back(san);
  }
  // Key Usage, Basic Constraints and Extended Key Usage in BER and broken.
  const std::pair<const char*, std::string> values[] = {
      {"2.5.29.15", tlv(0x23, tlv(0x03, std::string("\x05\xa0", 2)))},  // constructed BIT STRING
      {"2.5.29.15", tlv(0x23, tlv(0x03, std::string("\x05", 1)) + tlv(0x03, std::string("\xa0", 1)))},
      {"2.5.29.15", tlv(0x23, "")},
      {"2.5.29.19", tlv(0x10, "")},                                              // primitive SEQUENCE
      {"2.5.29.19", tlv(0x30, tlv(0x21, tlv(0x01, "\xff")))},                  // constructed BOOLEAN
      {"2.5.29.19", tlv(0x30, tlv(0x01, "\xff") + tlv(0x05, ""))},             // neither field
      {"2.5.29.19", tlv(0x30, tlv(0x02, "\x80") + tlv(0x05, ""))},             // bytes after the fields
      {"2.5.29.19", tlv(0x30, tlv(0x22, tlv(0x02, "\x01")))},                  // constructed INTEGER
      {"2.5.29.37", tlv(0x30, tlv(0x26, tlv(0x06, "\x2b\x06\x01")))},         // constructed OID
  };
  for (const auto& [oid, value] : values) {
    CertSpec ext;
    ext.raw_extensions = {RawExtension{oid, value}};
    specs.push_back(ext);
  }
  return specs;
}

TEST(ReaderDifferential, FixturesAndTheSystemTrustStore) {
  size_t count = 0;
  for (const fs::path& dir : {fs::path(VANTREL_SOURCE_DIR) / "tests/e2e/fixtures", fs::path("/etc/ssl/certs")}) {
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      const auto ext = e.path().extension().string();
      if (ext != ".pem" && ext != ".crt" && ext != ".cer" && ext != ".der" && ext != ".p7b") continue;
      for (const auto& der : certificates_in(read_text(e.path().string()))) {
        expect_same(der, e.path().string());
        ++count;
      }
    }
  }
  EXPECT_GT(count, 10u);
}

// The table's certificates as DER; key and hash pairs libcrypto will not
// sign with (MD5 with an EC key, say) are left out.
std::vector<std::string> minted_table() {
  std::vector<std::string> out;
  for (const auto& spec : certificate_table()) {
    try {
      out.push_back(to_der(mint_cert(spec).cert.get()));
    } catch (const std::runtime_error&) {
    }
  }
  return out;
}

TEST(ReaderDifferential, MintedTable) {
  const auto table = minted_table();
  EXPECT_GT(table.size(), 50u);
  for (const auto& der : table) expect_same(der, "minted certificate");
}

// The outer frame written in forms other than DER, and its faults: the
// fingerprints are taken over the DER form libcrypto writes again, and the
// faults of this level are worded as libcrypto words them.
TEST(ReaderDifferential, OuterFrameForms) {
  CertSpec spec;
  spec.key = {KeyType::EC_P256};
  const std::string der = to_der(mint_cert(spec).cert.get());
  auto tlv = [](char tag, const std::string& body, int length_bytes = 0) {
    std::string h(1, tag);
    if (length_bytes == 0 && body.size() < 0x80) {
      h += static_cast<char>(body.size());
    } else {
      const int n = length_bytes ? length_bytes : (body.size() < 0x100 ? 1 : 2);
      h += static_cast<char>(0x80 | n);
      for (int k = n; k-- > 0;) h += static_cast<char>((body.size() >> (8 * k)) & 0xff);
    }
    return h + body;
  };
  // The three fields, split as read.
  der::Reader outer(der::Bytes(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  der::Reader parts(outer.next()->contents);
  auto text = [](der::Bytes b) { return std::string(b.begin(), b.end()); };
  const auto tbs_e = *parts.next(), alg_e = *parts.next(), sig_e = *parts.next();
  const std::string tbs = text(tbs_e.whole), alg = text(alg_e.whole), sig = text(sig_e.whole);
  const std::string oid = text(der::Reader(alg_e.contents).next()->whole);
  const std::string sig_bits = text(sig_e.contents);
  std::string padded = sig_bits;
  padded[0] = 1;  // one unused bit, set in the last byte
  padded.back() = static_cast<char>(padded.back() | 1);
  const std::string eoc("\0\0", 2), indefinite("\x30\x80", 2);
  // The to-be-signed part with the issuer's first RDN made an OCTET STRING.
  std::string broken_issuer = tbs;
  {
    der::Reader fields(tbs_e.contents);
    fields.next();  // version
    fields.next();  // serial
    fields.next();  // algorithm
    const auto issuer = fields.next();
    broken_issuer[static_cast<size_t>(issuer->contents.data() - tbs_e.whole.data())] = 0x04;
  }
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"outer length in 3 bytes", tlv(0x30, tbs + alg + sig, 3)},
      {"algorithm length in long form", tlv(0x30, tbs + tlv(0x30, text(alg_e.contents), 1) + sig)},
      {"algorithm with an OCTET STRING parameter in long form", tlv(0x30, tbs + tlv(0x30, oid + tlv(0x04, "ab", 1)) + sig)},
      {"algorithm with a SEQUENCE parameter in long form", tlv(0x30, tbs + tlv(0x30, oid + tlv(0x30, std::string("\x05\0", 2), 1)) + sig)},
      {"algorithm with a NULL parameter in long form, last", tlv(0x30, tbs + tlv(0x30, oid + tlv(0x05, "", 1)) + sig)},
      {"signature length in long form", tlv(0x30, tbs + alg + tlv(0x03, sig_bits, 2))},
      {"signature padding bits set", tlv(0x30, tbs + alg + tlv(0x03, padded))},
      {"signature of unused bits and no bytes", tlv(0x30, tbs + alg + tlv(0x03, "\x03"))},
      {"empty outer SEQUENCE", tlv(0x30, "")},
      {"empty outer SEQUENCE, long form, at the end", tlv(0x30, "", 1)},
      {"outer SEQUENCE of the to-be-signed part only", tlv(0x30, tbs)},
      {"end-of-contents where the algorithm is due", tlv(0x30, tbs + eoc + alg + sig)},
      {"bytes after the signature", tlv(0x30, tbs + alg + sig + "\x05")},
      {"bytes after the signature and a broken issuer", tlv(0x30, broken_issuer + alg + sig + "\x05")},
      {"indefinite length without its end", indefinite + tbs + alg + sig},
      {"indefinite length, nothing inside", indefinite},
      {"indefinite length ended before the signature", indefinite + tbs + alg + eoc},
      {"indefinite length and an end-of-contents, refused as BER", indefinite + tbs + alg + sig + eoc},
      {"primitive outer SEQUENCE", std::string(1, 0x10) + tlv(0x30, tbs + alg + sig).substr(1)},
  };
  for (const auto& c : cases) expect_same(c.bytes, c.what);

  // Fingerprints: the DER form is the one the certificate would have in DER.
  const CertificateRead long_form = read_certificate(
      der::Bytes(reinterpret_cast<const uint8_t*>(cases[0].bytes.data()), cases[0].bytes.size()), true);
  ASSERT_TRUE(long_form) << long_form.error;
  EXPECT_EQ(long_form.certificate->der, der);
  // An indefinite length is BER, refused where libcrypto took it.
  const std::string ber = indefinite + tbs + alg + sig + eoc;
  EXPECT_FALSE(read_certificate(der::Bytes(reinterpret_cast<const uint8_t*>(ber.data()), ber.size()), true));
}

// The fixed certificates of the repository (fixtures and fuzz seeds), so
// that the mutants below are the same on every run.
std::vector<std::string> fixed_certificates() {
  std::vector<std::string> out;
  for (const char* dir : {"tests/e2e/fixtures", "tests/fuzz/corpus/reader_differential"}) {
    for (const auto& e : fs::directory_iterator(fs::path(VANTREL_SOURCE_DIR) / dir)) {
      const auto ext = e.path().extension().string();
      if (ext != ".pem" && ext != ".der" && ext != ".crt" && ext != ".cer" && ext != ".p7b") continue;
      for (auto& der : certificates_in(read_text(e.path().string()))) out.push_back(std::move(der));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Mutants of fixed certificates: flipped, inserted and removed bytes,
// truncations, changed lengths. Both readers must accept the same ones and
// read them alike.
TEST(ReaderDifferential, Mutants) {
  // VANTREL_DIFF_SEED and VANTREL_DIFF_ROUNDS run other or more mutants.
  std::mt19937 rng(std::getenv("VANTREL_DIFF_SEED") ? std::atoi(std::getenv("VANTREL_DIFF_SEED")) : 20261215);
  const std::vector<std::string> seeds = fixed_certificates();
  ASSERT_GT(seeds.size(), 5u);
  size_t accepted = 0;
  int failures = 0;
  const int rounds = std::getenv("VANTREL_DIFF_ROUNDS") ? std::atoi(std::getenv("VANTREL_DIFF_ROUNDS")) : 300;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& seed : seeds) {
      std::string m = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < edits && !m.empty(); ++k) {
        const size_t at = rng() % m.size();
        switch (rng() % 5) {
          case 0: m[at] = static_cast<char>(m[at] ^ (1u << (rng() % 8))); break;
          case 1: m[at] = static_cast<char>(rng() & 0xff); break;
          case 2: m.erase(at, 1); break;
          case 3: m.insert(at, 1, static_cast<char>(rng() & 0xff)); break;
          case 4: m.resize(at); break;
        }
      }
      const std::string diff = reader_difference(m);
      if (!diff.empty()) {
        ADD_FAILURE() << "mutant of round " << round << " differs\n" << diff << "\n   bytes: " << hex_of(m);
        if (++failures == 12) return;
      }
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace vantrel::testing
