// The request analysis on the DER reader against the one on libcrypto's
// decoder: the same lines, registry entry, diagnostics and actions (so the
// same acceptance, refusal words, fields and signature verdict) on the
// repository's requests, a table of minted requests and mutants.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/analysis/der.h"
#include "app/formats/csr.h"
#include "tests/support/cert_factory.h"
#include "tests/support/csr_differential.h"
#include "tests/support/reference_csr.h"
#include "tests/support/test_env.h"
#include "tests/support/test_run.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// DER bytes as a PEM file with this label.
std::string pem_of(const std::string& der, const std::string& label = "CERTIFICATE REQUEST") {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < der.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(der[i]) << 16;
    if (i + 1 < der.size()) v |= static_cast<uint8_t>(der[i + 1]) << 8;
    if (i + 2 < der.size()) v |= static_cast<uint8_t>(der[i + 2]);
    b64 += alphabet[(v >> 18) & 63];
    b64 += alphabet[(v >> 12) & 63];
    b64 += i + 1 < der.size() ? alphabet[(v >> 6) & 63] : '=';
    b64 += i + 2 < der.size() ? alphabet[v & 63] : '=';
  }
  std::string out = "-----BEGIN " + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

void expect_same(const std::string& bytes, const std::string& what) {
  const std::string diff = request_difference(bytes);
  EXPECT_TRUE(diff.empty()) << what << "\n" << diff;
}

// The request files of the repository (fixtures and fuzz seeds), whole, and
// the request blocks other files hold, sorted so that mutants are the same
// on every run.
std::vector<std::string> fixed_requests() {
  std::vector<std::string> out;
  const std::string begin = "-----BEGIN CERTIFICATE REQUEST-----", end = "-----END CERTIFICATE REQUEST-----";
  for (const auto& e : fs::recursive_directory_iterator(fs::path(VANTREL_SOURCE_DIR) / "tests")) {
    if (!e.is_regular_file()) continue;
    const std::string data = read_text(e.path().string());
    if (e.path().extension() == ".csr" || e.path().parent_path().filename() == "csr") {
      out.push_back(data);
      continue;
    }
    for (size_t at = data.find(begin); at != std::string::npos; at = data.find(begin, at + 1)) {
      const size_t stop = data.find(end, at);
      if (stop == std::string::npos) break;
      out.push_back(data.substr(at, stop + end.size() - at) + "\n");
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(CsrDifferential, RepositoryRequests) {
  const auto requests = fixed_requests();
  EXPECT_GE(requests.size(), 4u);
  for (const auto& r : requests) expect_same(r, "fixture:\n" + r);
}

// Every key kind and signature, names with escapes, multi-valued RDNs,
// Unicode and e-mail, each extension shape, malformed extensions, none at
// all, and a broken signature.
std::vector<CsrSpec> request_table() {
  std::vector<CsrSpec> specs;
  const KeySpec keys[] = {{KeyType::RSA, 1024}, {KeyType::RSA, 2048}, {KeyType::EC_P256}, {KeyType::EC_P384},
                          {KeyType::Ed25519},   {KeyType::Ed448},     {KeyType::DSA, 2048}};
  const SignatureSpec sigs[] = {{Hash::SHA1}, {Hash::SHA256}, {Hash::SHA384, true}, {Hash::SHA512, true},
                                {Hash::SHA3_256}};
  for (const auto& k : keys)
    for (const auto& s : sigs) {
      CsrSpec spec;
      spec.key = k;
      spec.signature = s;
      specs.push_back(spec);
    }
  const Name names[] = {
      dn({{"C", "FR"}, {"O", "Acme, Inc."}, {"OU", "#ops"}, {"CN", " spaced "}}),
      Name{{{"O", "x"}, {"CN", "a+b"}}, {{"DC", "example"}}},
      dn({{"CN", "Ünïcödé 証明書"}, {"emailAddress", "ops@example.org"}}),
      dn({{"2.5.4.5", "1234"}, {"UID", "u"}, {"STREET", "1 rue;x"}, {"L", "a<b>c\"d\\e"}}),
      dn({{"CN", "first"}, {"CN", "second"}}),
      dn({{"O", "no common name"}}),
      Name{},
  };
  for (const auto& n : names) {
    CsrSpec spec;
    spec.subject = n;
    specs.push_back(spec);
  }
  CsrSpec all;
  all.key_usage = ku::digitalSignature | ku::keyAgreement | ku::encipherOnly | ku::decipherOnly | ku::cRLSign;
  all.extended_key_usage = {"serverAuth", "clientAuth", "codeSigning", "emailProtection", "timeStamping",
                            "OCSPSigning", "msSmartcardLogin", "1.2.3.4"};
  all.san.dns = {"www.example.org", "*.example.org"};
  all.san.ip = {"192.0.2.1", "2001:db8::1", "::ffff:10.0.0.1", "1:0:0:1:0:0:0:1"};
  all.san.email = {"a@example.org"};
  all.san.uri = {"https://example.org/x"};
  all.san.directory_names = {dn({{"CN", "dir"}})};
  all.san.other_names = {{"1.3.6.1.4.1.311.20.2.3", "upn@example.org"}};
  all.basic_constraints = BasicConstraintsSpec{true, 7};
  specs.push_back(all);
  CsrSpec ku_only;
  ku_only.key_usage = ku::keyCertSign;
  specs.push_back(ku_only);
  CsrSpec empty_ku;
  empty_ku.key_usage = 0;
  specs.push_back(empty_ku);
  // Values libcrypto's decoders refuse, an IP address of a wrong length,
  // a repeated extension and one nobody shows.
  const std::vector<RawExtension> raws[] = {
      {malformed_basic_constraints()},
      {{"2.5.29.15", std::string("\x03\x00", 2)}},
      {{"2.5.29.15", std::string("\x04\x02\x05\xa0", 4)}},
      {{"2.5.29.37", std::string("\x30\x03\x06\x01", 4)}},
      {{"2.5.29.17", std::string("\x30\x04\x82\x02", 4)}},
      {{"2.5.29.17", std::string("\x30\x07\x87\x03\x01\x02\x03\x82\x00", 9)}},
      {{"2.5.29.17", std::string("\x30\x0a\x82\x03\x61\x2e\x62\x87\x03\x01\x02\x03", 12)}},
      {{"2.5.29.15", std::string("\x03\x02\x05\xa0", 4)}, {"2.5.29.15", std::string("\x03\x02\x07\x80", 4)}},
      {{"1.2.3.4.5", std::string("\x05\x00", 2)}, {"2.5.29.37", std::string("\x30\x00", 2)}},
  };
  for (const auto& r : raws) {
    CsrSpec spec;
    spec.san.dns = {"before.example.org"};
    spec.raw_extensions = r;
    specs.push_back(spec);
  }
  CsrSpec tampered;
  tampered.tamper_signature = true;
  specs.push_back(tampered);
  CsrSpec tampered_pss;
  tampered_pss.tamper_signature = true;
  tampered_pss.signature = {Hash::SHA256, true};
  specs.push_back(tampered_pss);
  return specs;
}

TEST(CsrDifferential, MintedTable) {
  size_t count = 0;
  for (const auto& spec : request_table()) {
    MintedCsr m;
    try {
      m = mint_csr(spec);
    } catch (const std::runtime_error&) {
      continue;  // a key and hash pair libcrypto will not sign with
    }
    const std::string der = to_der(m.req.get());
    expect_same(der, "minted request (DER) " + hex_of(der));
    expect_same(to_pem(m.req.get()), "minted request (PEM) " + hex_of(der));
    expect_same(pem_of(der, "NEW CERTIFICATE REQUEST"), "minted request (old PEM label) " + hex_of(der));
    ++count;
  }
  EXPECT_GT(count, 40u);
}

std::string definite(uint8_t tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  if (contents.size() < 0x80) {
    out += static_cast<char>(contents.size());
  } else {
    out += "\x82";
    out += static_cast<char>(contents.size() >> 8);
    out += static_cast<char>(contents.size() & 0xff);
  }
  return out + contents;
}

std::string text_of(der::Bytes b) { return std::string(b.begin(), b.end()); }

// The one place the two differ by design: the reference checked the
// signature over the to-be-signed part as libcrypto encodes it again, which
// is not what was signed when the request is not in DER. The signature
// covers the bytes as sent; the reader checks those.
TEST(CsrDifferential, SignatureCoversTheToBeSignedBytesAsSent) {
  CsrSpec spec;
  spec.subject = dn({{"CN", "ber"}});
  MintedCsr m = mint_csr(spec);
  const std::string der = to_der(m.req.get());
  der::Reader outer(der::Bytes(reinterpret_cast<const uint8_t*>(der.data()), der.size()), der::Mode::Lenient);
  const auto req = outer.next();
  der::Reader parts(req->contents, der::Mode::Lenient);
  const auto info = parts.next();
  const auto alg = parts.next();
  // The version written with a long-form length, and signed so.
  std::string contents = text_of(info->contents);
  ASSERT_EQ(contents.substr(0, 3), std::string("\x02\x01\x00", 3));
  const std::string tbs = definite(0x30, std::string("\x02\x81\x01\x00", 4) + contents.substr(3));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t sig_len = 0;
  ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, m.key.get()), 1);
  ASSERT_EQ(EVP_DigestSign(ctx, nullptr, &sig_len, reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size()), 1);
  std::string sig(sig_len, '\0');
  ASSERT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &sig_len,
                           reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size()),
            1);
  EVP_MD_CTX_free(ctx);
  sig.resize(sig_len);
  const std::string request = definite(0x30, tbs + text_of(alg->whole) + definite(0x03, std::string(1, '\0') + sig));

  TempDir dir;
  const std::string path = dir.write("ber.csr", request);
  TestRun now, before;
  process_csr(now.ctx, path, ".csr", std::nullopt, 0);
  reference::process_csr(before.ctx, path, ".csr", std::nullopt, 0);
  EXPECT_NE(now.out.str().find("Signature algorithm: SHA256WithRSA\nSignature: OK\n"), std::string::npos)
      << now.out.str();
  EXPECT_NE(before.out.str().find("Signature algorithm: SHA256WithRSA\n❌ Error: Signature: Invalid !\n"),
            std::string::npos)
      << before.out.str();
  // Everything else alike.
  EXPECT_EQ(request_difference(request), "");
}

// BER forms libcrypto's decoder reads, and so the reader: an outer SEQUENCE
// of indefinite length, a signature given as a constructed BIT STRING.
TEST(CsrDifferential, BerFormsOfTheOuterStructure) {
  CsrSpec spec;
  spec.subject = dn({{"CN", "ber"}});
  const std::string der = to_der(mint_csr(spec).req.get());
  der::Reader outer(der::Bytes(reinterpret_cast<const uint8_t*>(der.data()), der.size()), der::Mode::Lenient);
  const auto req = outer.next();
  der::Reader parts(req->contents, der::Mode::Lenient);
  const std::string info = text_of(parts.next()->whole), alg = text_of(parts.next()->whole);
  const auto sig = parts.next();
  const std::string bits = text_of(sig->contents);
  const std::string pieces = definite(0x03, bits.substr(0, 10)) + definite(0x03, bits.substr(10));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"indefinite length", std::string("\x30\x80", 2) + text_of(req->contents) + std::string("\x00\x00", 2)},
      {"constructed signature", definite(0x30, info + alg + definite(0x23, pieces))},
  };
  for (const auto& c : cases) {
    expect_same(c.bytes, c.name);
    TempDir dir;
    TestRun run;
    process_csr(run.ctx, dir.write("ber.csr", c.bytes), ".csr", std::nullopt, 0);
    EXPECT_NE(run.out.str().find("Common Name: ber\n"), std::string::npos) << c.name << "\n" << run.out.str();
    EXPECT_NE(run.out.str().find("\nSignature: OK\n"), std::string::npos) << c.name << "\n" << run.out.str();
  }
}

// The DER of a request file: its PEM block decoded, or the file itself.
std::string der_of(const std::string& file) {
  const std::string begin = "-----BEGIN CERTIFICATE REQUEST-----\n";
  if (file.rfind(begin, 0) != 0) return file;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int n = 0;
  for (size_t i = begin.size(); i < file.size() && file[i] != '-'; ++i) {
    const size_t d = alphabet.find(file[i]);
    if (d == std::string::npos) continue;
    v = (v << 6) | static_cast<uint32_t>(d);
    if (++n == 4) {
      out += static_cast<char>(v >> 16);
      out += static_cast<char>(v >> 8);
      out += static_cast<char>(v);
      v = 0;
      n = 0;
    }
  }
  if (n == 3) {
    out += static_cast<char>(v >> 10);
    out += static_cast<char>(v >> 2);
  } else if (n == 2) {
    out += static_cast<char>(v >> 4);
  }
  return out;
}

// Mutants of the repository's requests: flipped, replaced, inserted and
// removed bytes, truncations; read as DER files and as PEM blocks.
TEST(CsrDifferential, Mutants) {
  // VANTREL_DIFF_SEED and VANTREL_DIFF_ROUNDS run other or more mutants.
  std::mt19937 rng(std::getenv("VANTREL_DIFF_SEED") ? std::atoi(std::getenv("VANTREL_DIFF_SEED")) : 20261215);
  std::vector<std::string> seeds;
  for (const auto& file : fixed_requests()) seeds.push_back(der_of(file));
  ASSERT_GE(seeds.size(), 4u);
  const int rounds = std::getenv("VANTREL_DIFF_ROUNDS") ? std::atoi(std::getenv("VANTREL_DIFF_ROUNDS")) : 600;
  int failures = 0;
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
      // Mostly DER files; every fourth one wrapped in a PEM block.
      const bool pem = round % 4 == 3;
      const std::string file = pem ? pem_of(m) : m;
      const std::string diff = request_difference(file);
      if (!diff.empty()) {
        ADD_FAILURE() << "mutant of round " << round << (pem ? " (PEM)" : " (DER)") << " differs\n"
                      << diff << "   bytes: " << hex_of(m);
        if (++failures == 12) return;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
