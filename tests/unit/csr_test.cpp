/*
 * process_csr reads a request file in PEM or DER, writes a report to the run's captured output,
 * adds one entry to the context's cert_registry and, for a weak key, one diagnostic and one action
 * item; the tests check each of these. The Csr fixture writes the given bytes into a temporary
 * directory and runs process_csr on that path, clearing only the captured text between calls, so
 * registry entries and issues accumulate within a test unless the context is reset. Other cases
 * cover the alternative-name export to JSON, the key-size rule and the single error line that bad
 * input produces.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/analysis/checks.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "app/formats/csr.h"
#include "app/output/exports.h"
#include "app/remediation/actions.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// TestRun owns the context and the output stream; _ctx and out_ are references into it, which
// works because members are built in declaration order and run_ comes first.
class Csr : public ::testing::Test {
 protected:
  // Action items take their file from _current_file, not from the path written, as the weak-key
  // case checks with /in/req.csr.
  void SetUp() override { _ctx._current_file = "/in/req.csr"; }
  // label and count are passed through to process_csr unchanged; the returned text holds this
  // call's output only.
  std::string run(const std::string& name, const std::string& bytes,
                  const std::optional<std::string>& label = std::nullopt, int count = 0) {
    out_.str("");
    std::string path = dir_.write(name, bytes);
    process_csr(_ctx, path, ".csr", label, count);
    return out_.str();
  }
  TempDir dir_;
  TestRun run_;
  AnalysisContext& _ctx = run_.ctx;
  std::ostringstream& out_ = run_.out;
};

TEST_F(Csr, PemRequestIsShownInFullAndRegistered) {
  CsrSpec spec;
  spec.subject = dn({{"C", "FR"}, {"O", "Acme"}, {"CN", "www.example.org"}, {"emailAddress", "admin@example.org"}});
  spec.key_usage = ku::digitalSignature | ku::keyEncipherment;
  spec.extended_key_usage = {"serverAuth", "clientAuth"};
  spec.san.dns = {"www.example.org"};
  spec.san.ip = {"192.0.2.1"};
  MintedCsr m = mint_csr(spec);
  std::string path = dir_.file("www.csr");
  // The subject is printed last RDN first, and the label registered below falls back to the CN
  // since none was given.
  EXPECT_EQ(run("www.csr", to_pem(m.req.get())),
            "\n# Info     : File " + path + " is a certificate request (CSR)\n"
            "Common Name: www.example.org\n"
            "Subject: emailAddress=admin@example.org,CN=www.example.org,O=Acme,C=FR\n"
            "Public Key: 2048-bit RSA key\n"
            "Signature algorithm: SHA256WithRSA\n"
            "Signature: OK\n"
            "KeyUsage:\n   DigitalSignature\n   KeyEncipherment\n"
            "ExtendedKeyUsage:\n   serverAuth\n   clientAuth\n"
            "SubjectAlternativeName:\n   DNSName: www.example.org\n   SAN Ip: 192.0.2.1\n"
            "\n");
  ASSERT_EQ(_ctx.cert_registry.size(), 1u);
  const auto& e = _ctx.cert_registry[0];
  EXPECT_EQ(e.label, std::optional<std::string>("www.example.org"));
  // The registry holds these fixed texts for the issuer and serial of a request; the weak-key
  // action item uses the same serial text.
  EXPECT_EQ(e.issuer, "(CSR — not yet signed)");
  EXPECT_EQ(e.serial_number, "(pending)");
  EXPECT_EQ(e.signature_algorithm, "sha256WithRSA");
  EXPECT_EQ(e.type, "CSR");
  EXPECT_FALSE(e.ca_flag.has_value());
  // Though the request carries Key Usage and prints it, the registry entry keeps key_usage empty,
  // while the alternative names are copied by kind.
  EXPECT_TRUE(e.key_usage.empty());
  EXPECT_EQ(e.subject_alternative_name.dns, std::vector<std::string>{"www.example.org"});
  EXPECT_EQ(e.subject_alternative_name.ip, std::vector<std::string>{"192.0.2.1"});
  EXPECT_FALSE(e.basic_constraints.present);
  EXPECT_TRUE(_ctx.diag_errors.empty());
  EXPECT_TRUE(_ctx.action_items.empty());
}

TEST_F(Csr, AlternativeNamesAreShownAndExportedByKind) {
  CsrSpec spec;
  spec.san.dns = {"www.example.org", "example.org"};
  spec.san.ip = {"192.0.2.1", "2001:db8::1"};
  spec.san.email = {"admin@example.org"};
  spec.san.uri = {"https://example.org/"};
  spec.san.directory_names = {dn({{"CN", "not shown"}})};
  std::string text = run("names.csr", to_pem(mint_csr(spec).req.get()));
  EXPECT_NE(text.find("SubjectAlternativeName:\n   DNSName: www.example.org\n   DNSName: example.org\n"
                      "   SAN Ip: 192.0.2.1\n   SAN Ip: 2001:db8::1\n   SAN Email: admin@example.org\n"
                      "   SAN Uri: https://example.org/\n\n"),
            std::string::npos)
      << text;
  // Directory names are read but left out of the report, and the exported object below has no key
  // for them either.
  EXPECT_EQ(text.find("not shown"), std::string::npos);

  // The JSON export is written under OUTPUT_ROOT_DIR, so it is pointed at the temporary directory
  // first; the export's return value is then read as a file.
  run_.settings.OUTPUT_ROOT_DIR = dir_.path();
  auto doc = nlohmann::json::parse(read_text(generate_json_output(_ctx, dir_.file("names.csr"))));
  EXPECT_EQ(doc["certificates"][0]["subject_alternative_name"],
            nlohmann::json::parse(R"({"dns": ["www.example.org", "example.org"], "ip": ["192.0.2.1", "2001:db8::1"],
                                      "email": ["admin@example.org"], "uri": ["https://example.org/"]})"));
}

TEST_F(Csr, KeyKindsEncodingsAndTheWeakKeyRule) {
  struct Case {
    const char* name;
    KeySpec key;
    Hash hash;
    bool der;
    std::optional<std::string> label;
    std::string key_lines;  // as printed, one after the other
    std::string key_algo;
    int key_size;
    std::string signature_algorithm;
    bool weak;
  };
  // Among these cases the RSA keys of 1024 and 1048 bits are flagged and 1049 is not; the Edwards
  // keys register size 0 yet are not flagged, unlike the unknown key further down.
  const Case cases[] = {
      {"EC P-384, DER, exported", {KeyType::EC_P384}, Hash::SHA384, true, "mq-req",
       "Public Key: 384-bit EC (secp384r1) key\nSignature algorithm: SHA384WithECDSA\n", "EC", 384,
       "ecdsa-with-SHA384", false},
      {"DSA", {KeyType::DSA, 2048}, Hash::SHA256, false, std::nullopt,
       "Public Key: 2048-bit DSA key\nSignature algorithm: SHA256WithDSA\n", "DSA", 2048, "dsa-with-sha256", false},
      {"Ed25519", {KeyType::Ed25519}, Hash::SHA256, true, std::nullopt,
       "Public Key: Ed25519 key\nSignature algorithm: Ed25519\n", "Ed25519", 0, "ed25519", false},
      {"Ed448", {KeyType::Ed448}, Hash::SHA256, false, std::nullopt,
       "Public Key: Ed448 key\nSignature algorithm: Ed448\n", "Ed448", 0, "ed448", false},
      {"RSA 1024, SHA-1", {KeyType::RSA, 1024}, Hash::SHA1, false, std::nullopt,
       "Public Key: 1024-bit RSA key\nSignature algorithm: SHA1WithRSA\nSignature: OK\n", "RSA", 1024,
       "sha1WithRSA", true},
      {"RSA 1048 is still weak", {KeyType::RSA, 1048}, Hash::SHA256, true, std::nullopt,
       "Public Key: 1048-bit RSA key\nSignature algorithm: SHA256WithRSA\nSignature: OK\n", "RSA", 1048,
       "sha256WithRSA", true},
      {"RSA 1049", {KeyType::RSA, 1049}, Hash::SHA512, false, std::nullopt,
       "Public Key: 1049-bit RSA key\nSignature algorithm: SHA512WithRSA\nSignature: OK\n", "RSA", 1049,
       "sha512WithRSA", false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty context, since the counts below are per case; _current_file
    // is set again so the action item's file is known.
    _ctx.reset_all();
    _ctx._current_file = "/in/req.csr";
    CsrSpec spec;
    spec.key = c.key;
    spec.signature = {c.hash};
    spec.subject = dn({{"CN", "req"}});
    MintedCsr m = mint_csr(spec);
    // count is 2, which the labelled case expects to see as the request number in its heading
    // line.
    std::string text = run("k.csr", c.der ? to_der(m.req.get()) : to_pem(m.req.get()), c.label, 2);
    EXPECT_NE(text.find(c.key_lines), std::string::npos) << c.name << "\n" << text;
    if (c.label) {
      EXPECT_EQ(text.rfind("📄 Request 2: " + *c.label + "\nCommon Name: req\n", 0), 0u) << text;
    }
    ASSERT_EQ(_ctx.cert_registry.size(), 1u) << c.name;
    const auto& e = _ctx.cert_registry[0];
    EXPECT_EQ(e.label, c.label ? c.label : std::optional<std::string>("req")) << c.name;
    EXPECT_EQ(e.key_algo, c.key_algo) << c.name;
    EXPECT_EQ(e.key_size, c.key_size) << c.name;
    EXPECT_EQ(e.signature_algorithm, c.signature_algorithm) << c.name;
    EXPECT_EQ(_ctx.diag_errors.size(), c.weak ? 1u : 0u) << c.name;
    ASSERT_EQ(_ctx.action_items.size(), c.weak ? 1u : 0u) << c.name;
    if (!c.weak) continue;
    // The expected diagnostic is rendered with the same _format_issue and _weak_key_detail
    // helpers, so the severity, kind and size are checked rather than the wording.
    EXPECT_EQ(_ctx.diag_errors[0], _format_issue(_ctx.colors(), "ERROR", "CSR", _weak_key_detail(c.key_size, "RSA")));
    const ActionItem& a = _ctx.action_items[0];
    EXPECT_EQ(a.priority, 1);
    EXPECT_EQ(a.severity, "CRITICAL");
    EXPECT_EQ(a.category, "KEY_SIZE");
    EXPECT_EQ(a.file, "/in/req.csr");
    // Every weak case registers no label, so the alias is the CN.
    EXPECT_EQ(a.alias, std::optional<std::string>("req"));
    EXPECT_EQ(a.serial, "(pending)");
    EXPECT_EQ(a.message, std::to_string(c.key_size) + "-bit RSA CSR key — security risk");
    EXPECT_EQ(a.action, ACTION_REGENERATE_CSR);
    EXPECT_EQ(a.cmd, "");
  }
}

TEST_F(Csr, RequestWithoutCommonNameOrLabel) {
  CsrSpec spec;
  spec.subject = dn({{"O", "Acme"}});
  MintedCsr m = mint_csr(spec);
  // With neither a CN nor a label, the report prints None and the registry label stays empty
  // instead of taking another attribute.
  EXPECT_NE(run("o.csr", to_pem(m.req.get())).find("\nCommon Name: None\nSubject: O=Acme\n"), std::string::npos);
  ASSERT_EQ(_ctx.cert_registry.size(), 1u);
  EXPECT_FALSE(_ctx.cert_registry[0].label.has_value());
}

TEST_F(Csr, BadInputGivesOneRedLineAndTheRunGoesOn) {
  CsrSpec spec;
  MintedCsr good = mint_csr(spec);
  std::string der = to_der(good.req.get());
  std::string pem = to_pem(good.req.get());
  std::string random(600, '\0');
  std::mt19937 rng(7);
  for (auto& ch : random) ch = static_cast<char>(rng());
  // 600 bytes from a fixed seed, so every run sees the same input; the first byte is set to 0x31,
  // the DER tag of a SET, which the reader refuses as an outer structure.
  random[0] = '\x31';

  struct Case {
    const char* name;
    std::string bytes;
  };
  // DER with trailing bytes fails like the others because a whole file is read in exact mode.
  const Case cases[] = {
      {"random bytes", random},
      {"truncated DER", der.substr(0, der.size() / 2)},
      {"DER with trailing bytes", der + "xx"},
      {"truncated PEM", pem.substr(0, pem.size() / 2)},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    std::string text = run("bad.csr", c.bytes);
    EXPECT_EQ(text.rfind("❌ Error: could not parse CSR " + dir_.file("bad.csr") + ": ", 0), 0u)
        << c.name << ": " << text;
    // One newline in all: the error line is the whole output, with no partial report before it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name;
  }
  out_.str("");
  process_csr(_ctx, dir_.file("missing.csr"), ".csr", std::nullopt, 0);
  // An unreadable path fails earlier, with a different prefix and the system's error text, and
  // registers nothing.
  EXPECT_EQ(out_.str(), "❌ Error: could not read " + dir_.file("missing.csr") +
                            ": No such file or directory\n");
  EXPECT_TRUE(_ctx.cert_registry.empty());

  // A good request afterwards is still registered, so the failures left the context usable.
  run("good.csr", der);
  EXPECT_EQ(_ctx.cert_registry.size(), 1u);
}

TEST_F(Csr, TamperedSignatureIsReportedAndStillRegistered) {
  CsrSpec spec;
  spec.tamper_signature = true;
  MintedCsr m = mint_csr(spec);
  std::string text = run("t.csr", to_der(m.req.get()));
  // The tampered request still decodes, so the report goes on through the algorithm line before
  // the verification error.
  EXPECT_NE(text.find("Signature algorithm: SHA256WithRSA\n❌ Error: Signature: Invalid !\n"), std::string::npos)
      << text;
  EXPECT_EQ(_ctx.cert_registry.size(), 1u);
}

TEST_F(Csr, UnrecognisedKeyTypeIsNamed) {
  // An X25519 key cannot sign, so another key signs the request.
  X509ReqPtr req(X509_REQ_new());
  EVP_PKEY* x25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  ASSERT_NE(x25519, nullptr);
  PKeyPtr signer = make_key({KeyType::RSA, 2048});
  X509_NAME* name = X509_REQ_get_subject_name(req.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("kx"), -1, -1, 0);
  ASSERT_EQ(X509_REQ_set_pubkey(req.get(), x25519), 1);
  ASSERT_GT(X509_REQ_sign(req.get(), signer.get(), EVP_sha256()), 0);
  EVP_PKEY_free(x25519);

  std::string text = run("x.csr", to_pem(req.get()));
  // The warning comes straight after the subject, where the Public Key line would be, and is
  // followed by the closing blank line.
  EXPECT_NE(text.find("Subject: CN=kx\n⚠️ Warning: Unrecognised key type: X25519\n\n"), std::string::npos) << text;
  ASSERT_EQ(_ctx.cert_registry.size(), 1u);
  EXPECT_EQ(_ctx.cert_registry[0].key_algo, "Unknown");
  EXPECT_EQ(_ctx.cert_registry[0].key_size, 0);
  // Size 0 and not EC: the weak-key rule applies.
  ASSERT_EQ(_ctx.action_items.size(), 1u);
  EXPECT_EQ(_ctx.action_items[0].message, "0-bit Unknown CSR key — security risk");
}

}  // namespace
}  // namespace vantrel
