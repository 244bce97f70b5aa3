#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/core/console.h"
#include "app/core/context.h"
#include "app/formats/cert_files.h"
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
  CertSpec rs;
  rs.subject = dn({{"CN", "root"}});
  rs.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  auto root = mint_cert(rs);
  CertSpec ls;
  ls.issuer = &root;
  auto leaf = mint_cert(ls);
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
