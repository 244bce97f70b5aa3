// Writes the certificate and request seeds of the fuzz corpus with the
// tests' certificate factory (see make_seeds.sh): small keys, every kind of
// name and extension the readers render, both time encodings, PEM, DER and
// PKCS#7 containers.
#include <fstream>
#include <iostream>

#include "tests/support/cert_factory.h"

using namespace vantrel::testing;

namespace {

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// PEM with the legacy "X509 CERTIFICATE" label.
std::string legacy_pem(const X509* cert) {
  std::string pem = to_pem(cert);
  for (const std::string edge : {"BEGIN", "END"}) {
    const std::string label = "-----" + edge + " CERTIFICATE-----";
    pem.replace(pem.find(label), label.size(), "-----" + edge + " X509 CERTIFICATE-----");
  }
  return pem;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string corpus = argv[1];
  const std::string certs = corpus + "/cert_file/", requests = corpus + "/csr/";
  const int64_t ref = kReferenceInstant;

  CertSpec root_spec;
  root_spec.subject = dn({{"C", "FR"}, {"O", "Acme, Inc."}, {"CN", "Acme Root"}});
  root_spec.key = {KeyType::EC_P256, 0};
  root_spec.serial_hex = "0a1b";
  root_spec.not_before = ref - 3650 * kDay;
  root_spec.not_after = ref + 9000 * kDay;  // 2054: a GeneralizedTime
  root_spec.key_usage = ku::keyCertSign | ku::cRLSign;
  root_spec.basic_constraints = BasicConstraintsSpec{true, 0};
  MintedCert root = mint_cert(root_spec);

  CertSpec leaf_spec;
  leaf_spec.subject = {{{"C", "CH"}},
                       {{"L", "Zürich"}},
                       {{"O", "Acme; \"B\" <team>"}},
                       {{"2.5.4.5", "42"}, {"CN", "multi"}, {"UID", "jdoe"}},
                       {{"emailAddress", "admin@example.org"}},
                       {{"CN", " www.example.org "}}};
  leaf_spec.key = {KeyType::EC_P256, 0};
  leaf_spec.issuer = &root;
  leaf_spec.serial_bytes = {0x00, 0xc3, 0x5a, 0x01};
  leaf_spec.not_before = ref - 345 * kDay;
  leaf_spec.not_after = ref + 20 * kDay;
  leaf_spec.key_usage = ku::digitalSignature | ku::keyAgreement;
  leaf_spec.extended_key_usage = {"serverAuth", "clientAuth", "1.3.6.1.4.1.99999.1"};
  leaf_spec.san.dns = {"www.example.org", "*.example.org"};
  leaf_spec.san.ip = {"192.0.2.10", "2001:db8::1"};
  leaf_spec.san.email = {"admin@example.org"};
  leaf_spec.san.uri = {"https://www.example.org/"};
  leaf_spec.san.directory_names = {dn({{"O", "Acme"}, {"CN", "dir name"}})};
  leaf_spec.san.other_names = {{"1.3.6.1.4.1.311.20.2.3", "jdoe@example.org"}};
  leaf_spec.basic_constraints = BasicConstraintsSpec{false, std::nullopt, false};
  MintedCert leaf = mint_cert(leaf_spec);

  CertSpec expired_spec;
  expired_spec.subject = dn({{"DC", "example"}, {"DC", "com"}, {"CN", "legacy"}});
  expired_spec.key = {KeyType::RSA, 1024};
  expired_spec.signature.hash = Hash::SHA1;
  expired_spec.version = 1;
  expired_spec.serial_hex = "7f";
  expired_spec.not_before = ref - 800 * kDay;
  expired_spec.not_after = ref - 10 * kDay;
  MintedCert expired = mint_cert(expired_spec);

  CertSpec pss_spec;
  pss_spec.subject = dn({{"CN", "pss"}});
  pss_spec.key = {KeyType::RSA, 2048};
  pss_spec.signature = {Hash::SHA256, true};
  pss_spec.serial_bytes = {0x80, 0x01};  // a negative serial
  MintedCert pss = mint_cert(pss_spec);

  CertSpec ed_spec;
  ed_spec.subject = dn({{"O", "Edwards"}, {"CN", "ed25519 root"}});
  ed_spec.key = {KeyType::Ed25519, 0};
  ed_spec.serial_hex = "2a";
  ed_spec.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  ed_spec.raw_extensions = {malformed_basic_constraints()};
  MintedCert ed = mint_cert(ed_spec);

  write(certs + "chain.pem", "leaf first\n" + to_pem(leaf.cert.get()) + legacy_pem(root.cert.get()) +
                                 "-----BEGIN RSA PRIVATE KEY-----\n(the reader only counts key blocks)\n"
                                 "-----END RSA PRIVATE KEY-----\n");
  write(certs + "expired_v1.der", to_der(expired.cert.get()));
  write(certs + "rsa_pss.pem", to_pem(pss.cert.get()));
  write(certs + "ed25519_bad_ext.der", to_der(ed.cert.get()));
  write(certs + "bundle.p7b", to_pkcs7({leaf.cert.get(), root.cert.get()}));
  write(certs + "bundle_pem.p7b", to_pkcs7({expired.cert.get()}, true));

  CsrSpec ec_req;
  ec_req.subject = dn({{"O", "Acme"}, {"CN", "new.example.org"}});
  ec_req.key = {KeyType::EC_P256, 0};
  ec_req.san.dns = {"new.example.org"};
  ec_req.san.ip = {"192.0.2.1"};
  ec_req.key_usage = ku::digitalSignature;
  ec_req.extended_key_usage = {"serverAuth"};
  write(requests + "ec_san.csr", to_pem(mint_csr(ec_req).req.get()));

  CsrSpec ed_req;
  ed_req.subject = dn({{"CN", "edwards"}});
  ed_req.key = {KeyType::Ed25519, 0};
  write(requests + "ed25519.der", to_der(mint_csr(ed_req).req.get()));

  CsrSpec pss_req;
  pss_req.subject = dn({{"CN", "pss request"}});
  pss_req.key = {KeyType::RSA, 1024};
  pss_req.signature = {Hash::SHA1, true};
  pss_req.tamper_signature = true;
  write(requests + "rsa_pss_tampered.csr", to_pem(mint_csr(pss_req).req.get()));

  std::cout << "certificate and request seeds written to " << corpus << "\n";
  return 0;
}
