#include "app/analysis/cert_info.h"
#include "app/analysis/x509_reader.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "tests/support/cert_factory.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// Certificates go through DER and back, as the file handlers would give them.
X509Ptr reparse(const MintedCert& m) {
  X509Ptr back = from_der(to_der(m.cert.get()));
  if (!back) throw std::runtime_error("minted certificate does not parse");
  return back;
}

X509Ptr mint(const CertSpec& spec) { return reparse(mint_cert(spec)); }

// The DER reader's answers, asked the way the earlier extraction was.
std::string render_dn(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  size_t len = 0;
  if (!X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &len)) throw std::runtime_error("name");
  auto text = render_name(der::Bytes(der, len));
  if (!text) throw std::runtime_error("name refused");
  return *text;
}
CertificateInfo _extract_certificate_info(const X509* cert, const std::optional<std::string>& alias) {
  return certificate_info(parse_cert(cert), alias);
}
CertificateInfo _extract_certificate_extensions(const X509* cert) { return parse_cert(cert).info; }
std::optional<bool> get_basic_constraints_ca(const X509* cert) { return parse_cert(cert).info.ca_flag; }
bool _is_self_signed(const X509* cert) {
  try {
    return cert && is_self_signed(parse_cert(cert));
  } catch (const std::runtime_error&) {
    return false;
  }
}
int64_t cert_not_before(const X509* cert) { return parse_cert(cert).not_before; }
int64_t cert_not_after(const X509* cert) { return parse_cert(cert).not_after; }

// ---- the test helper itself ---------------------------------------------------

TEST(CertFactory, MintsEveryKeyAndSignatureKindAndRoundTrips) {
  struct Case { KeySpec key; SignatureSpec sig; int nid; };
  const Case cases[] = {
      {{KeyType::RSA, 1024}, {Hash::MD5}, NID_md5WithRSAEncryption},
      {{KeyType::RSA, 2048}, {Hash::SHA256, true}, NID_rsassaPss},
      {{KeyType::EC_P384}, {Hash::SHA384}, NID_ecdsa_with_SHA384},
      {{KeyType::DSA, 2048}, {Hash::SHA256}, NID_dsa_with_SHA256},
      {{KeyType::Ed448}, {}, NID_ED448},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = c.key;
    spec.signature = c.sig;
    MintedCert m = mint_cert(spec);
    X509Ptr back = reparse(m);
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
  MintedCert leaf = mint_cert(leaf_spec);
  EXPECT_EQ(X509_verify(leaf.cert.get(), root.key.get()), 1);
  EXPECT_EQ(render_dn(X509_get_issuer_name(leaf.cert.get())), "CN=Root");

  CsrSpec csr;
  csr.san.dns = {"a.example"};
  csr.key_usage = ku::digitalSignature;
  MintedCsr good = mint_csr(csr);
  EXPECT_EQ(X509_REQ_verify(good.req.get(), good.key.get()), 1);
  csr.tamper_signature = true;
  MintedCsr bad = mint_csr(csr);
  EXPECT_NE(X509_REQ_verify(bad.req.get(), bad.key.get()), 1);
  EXPECT_NE(to_pem(bad.req.get()).find("BEGIN CERTIFICATE REQUEST"), std::string::npos);
}

// ---- names ----------------------------------------------------------------------

TEST(RenderDn, Rfc4514Table) {
  struct Case { Name name; const char* expected; };
  const Case cases[] = {
      {dn({{"C", "FR"}, {"O", "Acme, Inc."}, {"OU", " lead space"}, {"CN", "trailing space "},
           {"emailAddress", "admin@example.org"}}),
       R"(emailAddress=admin@example.org,CN=trailing space\ ,OU=\ lead space,O=Acme\, Inc.,C=FR)"},
      {Name{{{"DC", "com"}}, {{"DC", "example"}}, {{"2.5.4.5", "42"}, {"CN", "multi"}, {"UID", "jdoe"}},
            {{"street", "1 rue #2; bât <B>"}}},
       R"(STREET=1 rue #2\; bât \<B\>,2.5.4.5=42+CN=multi+UID=jdoe,DC=example,DC=com)"},
      {dn({{"DC", "org"}, {"DC", "example"}}), "DC=example,DC=org"},
      {dn({{"O", "Société Générale"}, {"CN", "東京"}}), "CN=東京,O=Société Générale"},
      {dn({{"L", "Gen\xC3\xA8ve"}, {"ST", "GE"}, {"GN", "Ann"}, {"CN", std::string("#a\"b+c;d\\e=f\0g", 14)}}),
       R"(CN=\#a\"b\+c\;d\\e=f\00g,2.5.4.42=Ann,ST=GE,L=Genève)"},
      {Name{}, ""},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.subject = c.name;
    spec.issuer_name = c.name;
    X509Ptr cert = mint(spec);
    EXPECT_EQ(render_dn(X509_get_subject_name(cert.get())), c.expected);
  }
}

TEST(RenderDn, ValueThatIsNotAStringIsItsWholeDerInHex) {
  // x500UniqueIdentifier holds a BIT STRING: "#" + tag, length, unused-bits
  // byte and bits, never escaped.
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
  const unsigned char bits[] = {0x70, 0xb3, 0xd5, 0x1f, 0x30, 0x5f, 0x00, 0x01};
  ASSERT_TRUE(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>("#x"), -1, -1, 0));
  ASSERT_TRUE(X509_NAME_add_entry_by_txt(name.get(), "2.5.4.45", V_ASN1_BIT_STRING, bits, sizeof bits, -1, 0));
  EXPECT_EQ(render_dn(name.get()), R"(2.5.4.45=#03090070b3d51f305f0001,CN=\#x)");
}

TEST(RenderDn, MultiValuedRdnKeepsEncodingOrderAndPlusIsEscaped) {
  // DER sorts the members of the RDN (OU=x encodes shorter); the rendering
  // keeps that order. "+" inside a value is escaped, the joining one is not.
  CertSpec spec;
  spec.subject = Name{{{"CN", "a+b"}, {"OU", "x"}}};
  X509Ptr cert = mint(spec);
  EXPECT_EQ(render_dn(X509_get_subject_name(cert.get())), R"(OU=x+CN=a\+b)");
}

TEST(ParseDnField, RegexSemantics) {
  struct Case { const char* attr; const char* dn; const char* expected; };
  const Case cases[] = {
      {"CN", "CN=toto,O=MyOrg,C=FR", "toto"},
      {"O", "CN=toto,O=MyOrg,C=FR", "MyOrg"},
      {"OU", "CN=toto,O=MyOrg,C=FR", ""},
      {"CN", "XCN=a,CN=b", "b"},                       // no match inside a longer name
      {"CN", "O=x, CN = spaced ,C=FR", "spaced"},       // blanks around name, "=" and value
      {"CN", "CN=multi+UID=jdoe,DC=x", "multi+UID=jdoe"},  // "+" is no separator
      {"O", R"(CN=a,O=Acme\, Inc.,C=FR)", R"(Acme\, Inc.)"},  // escapes kept as written
      {"CN", R"(CN="a, b",O=x)", "a, b"},               // quoted value
      {"CN", R"(CN="open,O=x)", "\"open"},              // unclosed quote: plain value
      {"CN", "CN=,O=x", ""},
      {"cn", "CN=toto", ""},                             // case-sensitive
      {"1.2", "1x2=b", ""},                              // "." is literal
      {"emailAddress", "emailAddress=a@b.org,CN=x", "a@b.org"},
      {"CN", R"(CN=ends\)", "ends"},                     // dangling backslash ends the value
      {"CN", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_parse_dn_field(c.attr, c.dn), c.expected) << c.attr << " in " << c.dn;
}

TEST(DnToLabel, Examples) {
  struct Case { const char* dn; const char* expected; };
  const Case cases[] = {
      {"CN=CA Sub ON CH,DC=ad,DC=ch", "ca_sub_on_ch"},
      {"O=Sectigo Limited", "sectigo_limited"},
      {"", ""},
      {"DC=example,DC=com", "example"},
      {"2.5.4.5=42,O=x", "42"},
      {"CN=\xC3\x89mile \t Zola", "\xC3\xA9mile_zola"},
      {"O= Big  Corp ,C=FR", "big_corp"},
      {"NO Equals Sign", "no equals sign"},
  };
  for (const auto& c : cases) EXPECT_EQ(_dn_to_label(c.dn), c.expected) << c.dn;
}

// ---- the record -------------------------------------------------------------------

TEST(ExtractCertificateInfo, KeyTable) {
  struct Case { KeySpec key; const char* algo; int size; };
  const Case cases[] = {
      {{KeyType::RSA, 1024}, "RSA", 1024},  {{KeyType::RSA, 2048}, "RSA", 2048},
      {{KeyType::EC_P256}, "EC", 256},      {{KeyType::EC_P384}, "EC", 384},
      {{KeyType::EC_P521}, "EC", 521},      {{KeyType::DSA, 2048}, "DSA", 2048},
      {{KeyType::Ed25519}, "Unknown", 0},   {{KeyType::Ed448}, "Unknown", 0},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = c.key;
    CertificateInfo info = _extract_certificate_info(mint(spec).get(), std::nullopt);
    EXPECT_EQ(info.key_algo, c.algo) << c.size;
    EXPECT_EQ(info.key_size, c.size) << c.algo;
  }
}

// Rewrites every occurrence of the sha256WithRSAEncryption OID to an
// unassigned sibling, so the signature algorithm is unknown.
X509Ptr with_unknown_signature_oid(const MintedCert& m) {
  std::string der = to_der(m.cert.get());
  const std::string oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9);
  for (size_t pos = der.find(oid); pos != std::string::npos; pos = der.find(oid, pos + 1)) der[pos + 8] = 0x7F;
  return from_der(der);
}

TEST(ExtractCertificateInfo, SignatureAlgorithmNames) {
  struct Case { KeySpec key; SignatureSpec sig; const char* expected; };
  const Case cases[] = {
      {{KeyType::RSA, 2048}, {Hash::MD5}, "md5WithRSA"},
      {{KeyType::RSA, 2048}, {Hash::SHA1}, "sha1WithRSA"},
      {{KeyType::RSA, 2048}, {Hash::SHA256}, "sha256WithRSA"},
      {{KeyType::RSA, 2048}, {Hash::SHA512}, "sha512WithRSA"},
      {{KeyType::RSA, 2048}, {Hash::SHA256, true}, "rsassaPss"},
      {{KeyType::RSA, 2048}, {Hash::SHA3_256}, "Unknown OID"},
      {{KeyType::EC_P256}, {Hash::SHA256}, "ecdsa-with-SHA256"},
      {{KeyType::EC_P384}, {Hash::SHA224}, "ecdsa-with-SHA224"},
      {{KeyType::DSA, 2048}, {Hash::SHA256}, "dsa-with-sha256"},
      {{KeyType::DSA, 2048}, {Hash::SHA1}, "dsa-with-sha1"},
      {{KeyType::Ed25519}, {}, "ed25519"},
      {{KeyType::Ed448}, {}, "ed448"},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = c.key;
    spec.signature = c.sig;
    EXPECT_EQ(_extract_certificate_info(mint(spec).get(), std::nullopt).signature_algorithm, c.expected);
  }
  X509Ptr unknown = with_unknown_signature_oid(mint_cert(CertSpec{}));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(_extract_certificate_info(unknown.get(), std::nullopt).signature_algorithm, "Unknown OID");
}

TEST(ExtractCertificateInfo, NamesLabelAndSerial) {
  CertSpec spec;
  spec.subject = dn({{"O", "Acme"}, {"CN", "web01"}});
  spec.issuer_name = dn({{"CN", "Issuing CA"}});
  spec.serial_bytes = {0x00, 0x8f, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                       0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
  X509Ptr cert = mint(spec);
  CertificateInfo info = _extract_certificate_info(cert.get(), std::nullopt);
  EXPECT_EQ(info.subject, "CN=web01,O=Acme");
  EXPECT_EQ(info.issuer, "CN=Issuing CA");
  EXPECT_EQ(info.cn, "web01");
  EXPECT_EQ(info.label, "web01");
  EXPECT_EQ(info.serial_number, "8f0102030405060708090a0b0c0d0e");
  EXPECT_EQ(_extract_certificate_info(cert.get(), "alias_3").label, "alias_3");

  spec.subject = dn({{"O", "No Common Name"}});
  spec.serial_bytes.clear();
  spec.serial_hex = "0A1B";
  info = _extract_certificate_info(mint(spec).get(), std::nullopt);
  EXPECT_FALSE(info.cn.has_value());
  EXPECT_FALSE(info.label.has_value());
  EXPECT_EQ(info.serial_number, "a1b");

  spec.serial_hex = "0";
  EXPECT_EQ(_extract_certificate_info(mint(spec).get(), std::nullopt).serial_number, "0");
}

TEST(ParseKeyUsageFlags, TableOrderAndAgreementGate) {
  using namespace ku;
  struct Case { unsigned bits; std::vector<std::string> expected; };
  const Case cases[] = {
      {cRLSign | keyCertSign | digitalSignature, {"DigitalSignature", "KeyCertSign", "CrlSign"}},
      {keyAgreement | decipherOnly, {"KeyAgreement", "DecipherOnly"}},
      {encipherOnly | decipherOnly, {}},
      {0x1FF, {"DigitalSignature", "ContentCommitment", "KeyEncipherment", "DataEncipherment", "KeyAgreement",
               "EncipherOnly", "DecipherOnly", "KeyCertSign", "CrlSign"}},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key_usage = c.bits;
    EXPECT_EQ(_extract_certificate_extensions(mint(spec).get()).key_usage, c.expected) << c.bits;
  }
}

TEST(ExtractCertificateExtensions, EkuSanAndBasicConstraints) {
  CertSpec spec;
  spec.extended_key_usage = {"serverAuth", "clientAuth", "anyExtendedKeyUsage", "1.3.6.1.4.1.311.20.2.2",
                             "1.3.6.1.5.2.3.5", "OCSPSigning", "1.2.3.4"};
  spec.san.dns = {"www.example.org", "*.example.org"};
  spec.san.ip = {"192.0.2.7", "2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8:0:1:0:0:0:1",
                 "2001:db8::1:0:0:1", "2001:db8:0:1:1:1:1:1", "::ffff:192.0.2.1", "::"};
  spec.san.email = {"admin@example.org"};
  spec.san.uri = {"https://example.org/x"};
  spec.san.directory_names = {dn({{"CN", "ignored"}})};
  spec.san.other_names = {{"1.3.6.1.4.1.311.20.2.3", "ignored@example.org"}};
  spec.basic_constraints = BasicConstraintsSpec{true, 0};
  CertificateInfo ext = _extract_certificate_extensions(mint(spec).get());
  EXPECT_EQ(ext.extended_key_usage, (std::vector<std::string>{"serverAuth", "clientAuth", "Unknown OID",
                                                              "msSmartcardLogin", "pkInitKDC", "OCSPSigning",
                                                              "Unknown OID"}));
  const SubjectAltNames& san = ext.subject_alternative_name;
  EXPECT_EQ(san.dns, (std::vector<std::string>{"www.example.org", "*.example.org"}));
  EXPECT_EQ(san.ip, (std::vector<std::string>{"192.0.2.7", "2001:db8::1", "2001:db8:0:1::1", "2001:db8::1:0:0:1",
                                              "2001:db8:0:1:1:1:1:1", "::ffff:192.0.2.1", "::"}));
  EXPECT_EQ(san.email, std::vector<std::string>{"admin@example.org"});
  EXPECT_EQ(san.uri, std::vector<std::string>{"https://example.org/x"});
  EXPECT_EQ(ext.basic_constraints, (BasicConstraints{true, true, 0L}));

  spec.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  EXPECT_EQ(_extract_certificate_extensions(mint(spec).get()).basic_constraints,
            (BasicConstraints{true, true, std::nullopt}));
  spec.basic_constraints = BasicConstraintsSpec{false, std::nullopt, false};
  X509Ptr leaf = mint(spec);
  EXPECT_EQ(_extract_certificate_extensions(leaf.get()).basic_constraints, (BasicConstraints{true, false, {}}));
  EXPECT_EQ(get_basic_constraints_ca(leaf.get()), false);
}

TEST(ExtractCertificateExtensions, AbsentExtensionsAndVersion1) {
  for (int version : {3, 1}) {
    CertSpec spec;
    spec.version = version;
    spec.key_usage = ku::digitalSignature;  // dropped for version 1
    if (version == 3) spec.key_usage.reset();
    X509Ptr cert = mint(spec);
    CertificateInfo info = _extract_certificate_info(cert.get(), std::nullopt);
    EXPECT_TRUE(info.key_usage.empty());
    EXPECT_TRUE(info.extended_key_usage.empty());
    EXPECT_EQ(info.subject_alternative_name, SubjectAltNames{});
    EXPECT_EQ(info.basic_constraints, BasicConstraints{});
    EXPECT_FALSE(info.ca_flag.has_value());
    EXPECT_FALSE(get_basic_constraints_ca(cert.get()).has_value());
  }
}

TEST(ExtractCertificateExtensions, MalformedOrDuplicatedExtensionThrows) {
  CertSpec bad_bc;
  bad_bc.raw_extensions = {malformed_basic_constraints()};
  X509Ptr cert = mint(bad_bc);
  try {
    _extract_certificate_info(cert.get(), std::nullopt);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Malformed Basic Constraints extension: "), std::string::npos) << e.what();
  }
  EXPECT_THROW(get_basic_constraints_ca(cert.get()), std::runtime_error);
  EXPECT_THROW(_extract_certificate_extensions(cert.get()), std::runtime_error);

  CertSpec dup_san;
  dup_san.san.dns = {"a.example"};
  dup_san.raw_extensions = {{"2.5.29.17", std::string("\x30\x03\x82\x01\x62", 5), false}};
  try {
    _extract_certificate_extensions(mint(dup_san).get());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Duplicate Subject Alternative Name extension");
  }

  CertSpec bad_ku;
  bad_ku.raw_extensions = {{"2.5.29.15", std::string("\x04\x01\x00", 3), true}};
  EXPECT_THROW(_extract_certificate_extensions(mint(bad_ku).get()), std::runtime_error);
}

// ---- self-signature -----------------------------------------------------------------

TEST(IsSelfSigned, Table) {
  PKeyPtr other_rsa = make_key({KeyType::RSA, 1024});
  PKeyPtr other_ed = make_key({KeyType::Ed25519}, true);
  PKeyPtr other_dsa = make_key({KeyType::DSA, 2048}, true);
  PKeyPtr other_rsa_same_size = make_key({KeyType::RSA, 2048}, true);
  PKeyPtr other_ec = make_key({KeyType::EC_P256}, true);
  const Name a = dn({{"CN", "A"}}), b = dn({{"CN", "B"}});
  struct Case {
    const char* what;
    KeySpec key;
    SignatureSpec sig;
    Name issuer;
    EVP_PKEY* signer;  // null = own key
    bool tamper;
    bool expected;
  };
  const Case cases[] = {
      {"RSA own key", {KeyType::RSA, 2048}, {}, a, nullptr, false, true},
      // RSA and EC keys are judged by the signature alone, whatever the names.
      {"RSA names differ, own key", {KeyType::RSA, 2048}, {}, b, nullptr, false, true},
      {"RSA names equal, other key", {KeyType::RSA, 2048}, {}, a, other_rsa.get(), false, false},
      {"RSA names equal, other key of the same size", {KeyType::RSA, 2048}, {}, a, other_rsa_same_size.get(), false,
       false},
      {"RSA key, signed by an EC key", {KeyType::RSA, 2048}, {}, a, other_ec.get(), false, false},
      {"RSA tampered", {KeyType::RSA, 2048}, {}, a, nullptr, true, false},
      {"RSA-PSS (PKCS#1 v1.5 test)", {KeyType::RSA, 2048}, {Hash::SHA256, true}, a, nullptr, false, false},
      {"RSA SHA-1", {KeyType::RSA, 2048}, {Hash::SHA1}, a, nullptr, false, true},
      {"EC own key", {KeyType::EC_P256}, {Hash::SHA384}, a, nullptr, false, true},
      {"EC names differ, own key", {KeyType::EC_P256}, {}, b, nullptr, false, true},
      {"EC names equal, other EC key", {KeyType::EC_P256}, {}, a, other_ec.get(), false, false},
      {"EC key, signed by an RSA key", {KeyType::EC_P256}, {}, a, other_rsa.get(), false, false},
      {"EC tampered", {KeyType::EC_P256}, {}, a, nullptr, true, false},
      {"Ed25519 names equal", {KeyType::Ed25519}, {}, a, nullptr, false, true},
      {"Ed25519 names differ", {KeyType::Ed25519}, {}, b, nullptr, false, false},
      {"Ed25519 other key", {KeyType::Ed25519}, {}, a, other_ed.get(), false, false},
      {"Ed448 names equal", {KeyType::Ed448}, {}, a, nullptr, false, true},
      {"DSA names equal, other key", {KeyType::DSA, 2048}, {}, a, other_dsa.get(), false, true},
      {"DSA names differ, own key", {KeyType::DSA, 2048}, {}, b, nullptr, false, false},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.subject = a;
    spec.key = c.key;
    spec.signature = c.sig;
    spec.issuer_name = c.issuer;
    spec.signing_key = c.signer;
    spec.tamper_signature = c.tamper;
    EXPECT_EQ(_is_self_signed(mint(spec).get()), c.expected) << c.what;
  }
  EXPECT_FALSE(_is_self_signed(with_unknown_signature_oid(mint_cert(CertSpec{})).get()));
  EXPECT_FALSE(_is_self_signed(nullptr));
}

TEST(IsSelfSigned, NameEqualityIsPerAttributeNotCaseFolded) {
  CertSpec spec;
  spec.key = {KeyType::DSA, 2048};
  spec.subject = Name{{{"O", "Acme"}}, {{"CN", "x"}, {"UID", "u"}}};
  spec.issuer_name = Name{{{"O", "Acme"}}, {{"CN", "x"}, {"UID", "u"}}};
  EXPECT_TRUE(_is_self_signed(mint(spec).get()));
  spec.issuer_name = Name{{{"O", "ACME"}}, {{"CN", "x"}, {"UID", "u"}}};
  EXPECT_FALSE(_is_self_signed(mint(spec).get()));
  spec.issuer_name = Name{{{"O", "Acme"}}, {{"CN", "x"}}, {{"UID", "u"}}};
  EXPECT_FALSE(_is_self_signed(mint(spec).get()));
}

// ---- validity --------------------------------------------------------------------------

TEST(CertValidity, EpochSecondsAcrossTimeEncodings) {
  struct Case { int64_t not_before, not_after; };
  const Case cases[] = {
      {-631152000, 2524607999},   // 1950-01-01 (UTCTime) .. 2049-12-31T23:59:59 (UTCTime)
      {2524608000, 253402300799},  // 2050-01-01 (GeneralizedTime) .. 9999-12-31T23:59:59
      {kReferenceInstant - 1, kReferenceInstant + 86399},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.not_before = c.not_before;
    spec.not_after = c.not_after;
    X509Ptr cert = mint(spec);
    EXPECT_EQ(cert_not_before(cert.get()), c.not_before);
    EXPECT_EQ(cert_not_after(cert.get()), c.not_after);
  }
}

}  // namespace
}  // namespace vantrel
