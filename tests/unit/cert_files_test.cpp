#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/core/console.h"
#include "app/core/context.h"
#include "app/analysis/assess_cert.h"
#include "app/core/paths.h"
#include "app/formats/cert_files.h"
#include "app/output/exports.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

class CertFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { _ctx.reference_date = kReferenceInstant; }
  std::string output() const { return out_.str(); }

  TempDir dir_;
  TestRun run_;
  AnalysisContext& _ctx = run_.ctx;
  std::ostringstream& out_ = run_.out;
};

// A CA named "root" and a leaf it issued, with this common name.
struct RootAndLeaf {
  MintedCert root, leaf;
};
RootAndLeaf mint_root_and_leaf(const char* leaf_cn) {
  RootAndLeaf r;
  CertSpec rs;
  rs.subject = dn({{"CN", "root"}});
  rs.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  r.root = mint_cert(rs);
  CertSpec ls;
  ls.subject = dn({{"CN", leaf_cn}});
  ls.issuer = &r.root;
  r.leaf = mint_cert(ls);
  return r;
}

TEST(DetectPemOrDer, DecidesFromContentOnly) {
  std::string cut_utf8 = std::string(4095, 'a') + "\xC3\xA9";  // é split at byte 4096
  struct Case { std::string data; const char* expected; };
  const Case cases[] = {
      {"", "pem"},
      {"plain text, no marker\n", "pem"},
      {"-----BEGIN PKCS7-----", "pem"},
      {std::string("\x30\x82\x01\x00", 4), "der"},
      {std::string("\xff\xfe\x00", 3), "der"},
      {std::string(4096, 'x') + "-----BEGIN CERTIFICATE-----", "pem"},
      {"\x30" + std::string(4100, 'x') + "-----BEGIN CERTIFICATE-----", "der"},
      {cut_utf8, "der"},
      {"caf\xC3\xA9", "pem"},
  };
  for (const auto& c : cases) EXPECT_EQ(_detect_pem_or_der(c.data), c.expected) << c.data.substr(0, 40);
}

TEST_F(CertFilesTest, PemBundleKeepsNumberingPastABrokenBlockAndCountsKeys) {
  CertSpec a, b;
  a.subject = dn({{"CN", "first"}});
  b.subject = dn({{"CN", "third"}});
  std::string broken = "-----BEGIN CERTIFICATE-----\nMIIB!!!not base64!!!\n-----END CERTIFICATE-----\n";
  std::string key = "-----BEGIN RSA PRIVATE KEY-----\nnot even base64\n-----END RSA PRIVATE KEY-----\n";
  std::string path = dir_.write("bundle.pem", to_pem(mint_cert(a).cert.get()) + broken + key +
                                                  to_pem(mint_cert(b).cert.get()) + key);
  process_pem(_ctx, path, ".pem");
  std::string o = output();
  EXPECT_NE(o.find(" === Certificate format .pem (PEM) in " + path + " === "), std::string::npos);
  EXPECT_NE(o.find("❌ Error: could not parse PEM block 2 in " + path + ": "), std::string::npos);
  EXPECT_NE(o.find("Alias  : alias_3"), std::string::npos);
  EXPECT_NE(o.find("⚠  2 RSA private key block(s) detected in " + path + " — content not displayed.\n\n"),
            std::string::npos);
  EXPECT_NE(o.find("3 certificates and 2 keys RSA in file " + path + " !"), std::string::npos);
  EXPECT_EQ(_ctx.cert_registry.size(), 2u);
}

// Bundles long enough to be read on two threads: every block is reported at
// its place, with its own number, alias and self-signature verdict, broken
// blocks among them, in PEM and in PKCS#7 alike.
TEST_F(CertFilesTest, LongBundlesKeepTheFileOrder) {
  auto [root, leaf] = mint_root_and_leaf("leaf");
  CertSpec ss;
  ss.subject = dn({{"CN", "self"}});
  auto self = mint_cert(ss);
  CertSpec bad_spec;
  bad_spec.raw_extensions = {malformed_basic_constraints()};
  auto bad = mint_cert(bad_spec);
  const MintedCert* kinds[] = {&root, &leaf, &self};
  constexpr int kBlocks = 70;
  auto broken = [](int k) { return k % 17 == 5; };  // blocks 5, 22, 39, 56

  std::string pem;
  std::vector<const X509*> list;
  for (int k = 1; k <= kBlocks; ++k) {
    const X509* cert = broken(k) ? bad.cert.get() : kinds[k % 3]->cert.get();
    pem += to_pem(cert);
    list.push_back(cert);
  }
  const std::string pem_path = dir_.write("long.pem", pem);
  const std::string p7b_path = dir_.write("long.p7b", to_pkcs7(list));
  struct Case {
    std::string path;
    void (*read)(AnalysisContext&, const std::string&, const std::string&);
    std::string what;  // the error's name of block k, before its number
  };
  for (const Case& c : {Case{pem_path, process_pem, "PEM block "}, Case{p7b_path, process_p7b, "certificate "}}) {
    SCOPED_TRACE(c.path);
    out_.str("");
    _ctx.reset();
    c.read(_ctx, c.path, extension_of(c.path));
    const std::string o = output();
    size_t at = 0;
    size_t registered = 0;
    for (int k = 1; k <= kBlocks; ++k) {
      const std::string mark = broken(k) ? "❌ Error: could not parse " + c.what + std::to_string(k) + " in "
                                         : "Subject: CN=" + std::string(k % 3 == 0 ? "root" : k % 3 == 1 ? "leaf" : "self");
      const size_t found = o.find(mark, at);
      ASSERT_NE(found, std::string::npos) << "block " << k;
      at = found + mark.size();
      if (broken(k)) continue;
      ASSERT_LT(registered, _ctx.cert_registry.size());
      EXPECT_EQ(_ctx.cert_registry[registered].self_signed, k % 3 != 1) << "block " << k;
      ++registered;
    }
    EXPECT_EQ(registered, _ctx.cert_registry.size());
    // One error per broken block and per self-signed leaf that is no CA.
    size_t errors = 0;
    for (int k = 1; k <= kBlocks; ++k) errors += broken(k) || k % 3 == 2;
    EXPECT_EQ(_ctx.diag_errors.size(), errors);
  }
  EXPECT_NE(output().find("Total 70 certificates in file " + p7b_path + "."), std::string::npos);
}

TEST_F(CertFilesTest, UnreadableCertificatesAreErrorsOfTheirFile) {
  CertSpec good;  // a root: no finding of its own
  good.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  std::string broken = "-----BEGIN CERTIFICATE-----\nMIIB!!!not base64!!!\n-----END CERTIFICATE-----\n";
  std::string bundle = dir_.write("b.pem", to_pem(mint_cert(good).cert.get()) + broken);
  std::string der = to_der(mint_cert(good).cert.get());
  std::string truncated = dir_.write("t.der", der.substr(0, der.size() / 2));
  CertSpec bad_spec;
  bad_spec.raw_extensions = {malformed_basic_constraints()};
  std::string p7b = dir_.write("m.p7b", to_pkcs7({mint_cert(bad_spec).cert.get(), mint_cert(good).cert.get()}));

  struct Case { std::string path; void (*read)(AnalysisContext&, const std::string&, const std::string&);
                std::string message; size_t registered; };
  const Case cases[] = {
      {bundle, process_pem, "❌ Error: could not parse PEM block 2 in " + bundle + ": ", 1},
      {truncated, process_pem, "❌ Error: could not parse DER certificate in " + truncated + ": ", 0},
      {p7b, process_p7b, "❌ Error: could not parse certificate 1 in " + p7b + ": ", 1},
  };
  run_.settings.OUTPUT_ROOT_DIR = dir_.path();
  for (const auto& c : cases) {
    _ctx.reset();
    c.read(_ctx, c.path, extension_of(c.path));
    EXPECT_EQ(_ctx.cert_registry.size(), c.registered) << c.path;
    ASSERT_EQ(_ctx.diag_errors.size(), 1u) << c.path;
    EXPECT_EQ(_ctx.diag_errors[0].rfind(c.message, 0), 0u) << _ctx.diag_errors[0];
    out_.str("");
    show_diagnostics_resume(_ctx);
    EXPECT_NE(output().find("Summary 1 error:\n  " + c.message), std::string::npos) << output();
    auto doc = nlohmann::json::parse(read_text(generate_json_output(_ctx, c.path)));
    EXPECT_EQ(doc["errors"][0].get<std::string>().rfind(c.message, 0), 0u) << doc["errors"];
  }
}

TEST_F(CertFilesTest, OddButValidCertificatesAreRead) {
  // The legacy "X509 CERTIFICATE" label.
  std::string pem = to_pem(mint_cert(CertSpec{}).cert.get());
  for (const char* marker : {"-----BEGIN ", "-----END "}) {
    size_t at = pem.find(marker);
    pem.insert(at + std::string(marker).size(), "X509 ");
  }
  std::string legacy = dir_.write("legacy.pem", pem);
  process_pem(_ctx, legacy, ".pem");
  EXPECT_NE(output().find("1 certificate in file " + legacy + " !"), std::string::npos) << output();

  // Every DSA signature is labelled as DSA.
  CertSpec dsa;
  dsa.key = {KeyType::DSA, 2048};
  dsa.signature = {Hash::SHA1};
  std::string dsa_path = dir_.write("dsa1.pem", to_pem(mint_cert(dsa).cert.get()));
  out_.str("");
  process_pem(_ctx, dsa_path, ".pem");
  EXPECT_NE(output().find("Signature Algorithm : SHA1withDSA (disabled)\n"), std::string::npos) << output();

  // A public key the library cannot load: an unknown key of 0 bits, and the
  // rest of the certificate as usual.
  MintedCert odd = mint_cert(CertSpec{});
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(odd.cert.get());
  unsigned char* key_bits = static_cast<unsigned char*>(OPENSSL_malloc(4));
  std::memcpy(key_bits, "\x01\x02\x03\x04", 4);
  ASSERT_TRUE(X509_PUBKEY_set0_param(spki, OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1), V_ASN1_UNDEF, nullptr, key_bits, 4));
  ASSERT_GT(X509_sign(odd.cert.get(), odd.key.get(), EVP_sha256()), 0);
  std::string odd_path = dir_.write("odd.crt", to_pem(odd.cert.get()));
  out_.str("");
  _ctx.reset();
  process_pem(_ctx, odd_path, ".crt");
  EXPECT_NE(output().find("📄 Certificate 1: CN="), std::string::npos) << output();
  EXPECT_NE(output().find("Public Key Algorithm: 0-bit Unknown key"), std::string::npos) << output();
  EXPECT_EQ(output().find("could not parse"), std::string::npos) << output();
  ASSERT_EQ(_ctx.cert_registry.size(), 1u);
  EXPECT_EQ(_ctx.cert_registry[0].key_algo, "Unknown");
}

TEST_F(CertFilesTest, AliasFilterIgnoresCaseOfNonAsciiLetters) {
  CertSpec s;
  s.subject = dn({{"CN", "Émile Crédit"}});
  std::string path = dir_.write("e.pem", to_pem(mint_cert(s).cert.get()));
  for (const char* filter : {"émile", "CRÉDIT", "nobody"}) {
    out_.str("");
    _ctx.reset();
    _ctx.alias_filter = filter;
    process_pem(_ctx, path, ".pem");
    ASSERT_EQ(_ctx.cert_registry.size(), 1u);
    const bool expected = std::string(filter) != "nobody";
    EXPECT_EQ(_ctx.cert_registry[0].matched, expected) << filter;
    EXPECT_EQ(output().find("📄 Certificate 1: CN=Émile Crédit") != std::string::npos, expected) << filter;
  }
}

TEST_F(CertFilesTest, NonPemExtensionsGetNoAlias) {
  std::string path = dir_.write("one.crt", to_pem(mint_cert(CertSpec{}).cert.get()));
  process_pem(_ctx, path, ".crt");
  EXPECT_EQ(output().find("Alias  :"), std::string::npos);
  EXPECT_NE(output().find("1 certificate in file " + path + " !"), std::string::npos);
  ASSERT_EQ(_ctx.cert_registry.size(), 1u);
  EXPECT_FALSE(_ctx.cert_registry[0].label.has_value() && *_ctx.cert_registry[0].label == "alias_1");
}

TEST_F(CertFilesTest, DerFileAndBadDerFile) {
  auto cert = mint_cert(CertSpec{});
  std::string good = dir_.write("c.der", to_der(cert.cert.get()));
  process_pem(_ctx, good, ".der");
  EXPECT_NE(output().find("(DER) in " + good), std::string::npos);
  EXPECT_NE(output().find("1 certificate in file " + good + " !"), std::string::npos);

  std::string der = to_der(cert.cert.get());
  std::string truncated = dir_.write("t.der", der.substr(0, der.size() / 2));
  process_pem(_ctx, truncated, ".der");
  EXPECT_NE(output().find("❌ Error: could not parse DER certificate in " + truncated + ": "), std::string::npos);
  EXPECT_EQ(output().find("in file " + truncated), std::string::npos) << "no summary after a bad DER file";
}

TEST_F(CertFilesTest, EmptyAndKeyOnlyFilesSayNoCertificate) {
  std::string empty = dir_.write("e.pem", "");
  std::string pkcs8 = dir_.write("k.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  process_pem(_ctx, empty, ".pem");
  process_pem(_ctx, pkcs8, ".pem");
  EXPECT_NE(output().find("(PEM) in " + empty), std::string::npos);
  EXPECT_NE(output().find(" No certificate RSA and Key RSA in file " + empty + " !"), std::string::npos);
  EXPECT_NE(output().find(" No certificate RSA and Key RSA in file " + pkcs8 + " !"), std::string::npos);
}

TEST_F(CertFilesTest, UnreadableFileIsOneRedLine) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string p = dir_.write("secret.pem", "x");
  std::filesystem::permissions(p, std::filesystem::perms::none);
  process_pem(_ctx, p, ".pem");
  EXPECT_EQ(output(), "❌ Error: could not read " + p + ": Permission denied\n\n");
}

TEST_F(CertFilesTest, Pkcs7BundlesInBothEncodings) {
  auto [root, leaf] = mint_root_and_leaf("test");
  std::string der_bytes = to_pkcs7({leaf.cert.get(), root.cert.get()});
  std::string pem_bytes = to_pkcs7({leaf.cert.get(), root.cert.get()}, true);

  for (const auto& bytes : {der_bytes, pem_bytes}) {
    out_.str("");
    _ctx.reset();
    std::string path = dir_.write("chain.p7b", bytes);
    process_p7b(_ctx, path, ".p7b");
    EXPECT_NE(output().find("Number of certificates found : 2\n\n"), std::string::npos);
    EXPECT_NE(output().find("Total 2 certificates in file " + path + "."), std::string::npos);
    EXPECT_EQ(_ctx.cert_registry.size(), 2u);
  }
  // A certificate the analysis refuses is reported and the bundle goes on.
  CertSpec bad_spec;
  bad_spec.raw_extensions = {malformed_basic_constraints()};
  auto bad = mint_cert(bad_spec);
  std::string mixed_path = dir_.write("mixed.p7b", to_pkcs7({bad.cert.get(), root.cert.get()}));
  out_.str("");
  _ctx.reset();
  process_p7b(_ctx, mixed_path, ".p7b");
  EXPECT_NE(output().find("❌ Error: could not parse certificate 1 in " + mixed_path + ": "), std::string::npos)
      << output();
  EXPECT_NE(output().find("Total 2 certificates in file " + mixed_path + "."), std::string::npos);
  EXPECT_EQ(_ctx.cert_registry.size(), 1u);

  out_.str("");
  std::string junk = dir_.write("junk.p7b", "\x30\x03\x02\x01\x01 trailing junk \xff");
  process_p7b(_ctx, junk, ".p7b");
  EXPECT_NE(output().find("❌ Error: could not parse PKCS#7 file " + junk + ": "), std::string::npos);
  EXPECT_EQ(output().find("Number of certificates"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
