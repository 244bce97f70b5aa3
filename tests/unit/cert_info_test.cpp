#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "tests/support/cert_factory.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

TEST(CertFactory, MintsEveryKeyAndSignatureKindAndRoundTrips) {
  struct Case { KeySpec key; SignatureSpec sig; int nid; };
  const Case cases[] = {
      {{KeyType::RSA, 1024}, {Hash::MD5}, NID_md5WithRSAEncryption},
      {{KeyType::RSA, 2048}, {Hash::SHA1}, NID_sha1WithRSAEncryption},
      {{KeyType::RSA, 2048}, {Hash::SHA256, true}, NID_rsassaPss},
      {{KeyType::EC_P384}, {Hash::SHA384}, NID_ecdsa_with_SHA384},
      {{KeyType::DSA, 2048}, {Hash::SHA256}, NID_dsa_with_SHA256},
      {{KeyType::Ed25519}, {}, NID_ED25519},
      {{KeyType::Ed448}, {}, NID_ED448},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = c.key;
    spec.signature = c.sig;
    spec.san.ip = {"2001:db8::1"};
    spec.san.other_names = {{"1.3.6.1.4.1.311.20.2.3", "u@example.org"}};
    spec.san.directory_names = {dn({{"CN", "dir"}})};
    MintedCert m = mint_cert(spec);
    X509Ptr back = from_der(to_der(m.cert.get()));
    ASSERT_TRUE(back) << c.nid;
    EXPECT_EQ(X509_get_signature_nid(back.get()), c.nid);
    EXPECT_EQ(X509_verify(back.get(), m.key.get()), 1) << c.nid;
  }
}

TEST(CertFactory, ChainsTamperingAndRequests) {
  CertSpec root_spec;
  root_spec.subject = dn({{"CN", "Root"}});
  root_spec.basic_constraints = BasicConstraintsSpec{true, 0};
  MintedCert root = mint_cert(root_spec);
  CertSpec leaf_spec;
  leaf_spec.key = {KeyType::EC_P256};
  leaf_spec.issuer = &root;
  leaf_spec.raw_extensions = {malformed_basic_constraints()};
  MintedCert leaf = mint_cert(leaf_spec);
  EXPECT_EQ(X509_verify(leaf.cert.get(), root.key.get()), 1);
  int crit = 0;
  EXPECT_EQ(X509_get_ext_d2i(leaf.cert.get(), NID_basic_constraints, &crit, nullptr), nullptr);
  EXPECT_EQ(crit, 1);  // present, but undecodable

  CsrSpec csr;
  csr.san.dns = {"a.example"};
  csr.key_usage = ku::digitalSignature;
  EXPECT_EQ(X509_REQ_verify(mint_csr(csr).req.get(), make_key({}).get()), 1);
  csr.tamper_signature = true;
  MintedCsr bad = mint_csr(csr);
  EXPECT_NE(X509_REQ_verify(bad.req.get(), bad.key.get()), 1);
  EXPECT_NE(to_pem(bad.req.get()).find("CERTIFICATE REQUEST"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
