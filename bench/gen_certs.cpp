// Writes benchmark inputs: a PEM bundle of N certificates (RSA 2048 and EC
// P-256 leaves with SANs under a few intermediates and a root) and/or a tree
// of M single-certificate files.
//   gen_certs --bundle FILE N
//   gen_certs --tree DIR M
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

EVP_PKEY* rsa_key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)2048); }
EVP_PKEY* ec_key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(const std::string& cn, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  X509* c = X509_new();
  // A version field of 2 means an X.509 v3 certificate, which the extensions below require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Validity starts one year in the past, so every certificate is already valid when generated;
  // CAs expire ten years from now, leaves after 400 days.
  X509_gmtime_adj(X509_getm_notBefore(c), -365L * 86400);
  X509_gmtime_adj(X509_getm_notAfter(c), (ca ? 3650L : 400L) * 86400);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, (const unsigned char*)"FR", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"Bench Org", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)cn.c_str(), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer, which makes the self-signed root.
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(c, key);
  if (ca) {
    add_ext(c, issuer ? issuer : c, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c, issuer ? issuer : c, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c, issuer, NID_basic_constraints, "CA:FALSE");
    add_ext(c, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(c, issuer, NID_ext_key_usage, "serverAuth,clientAuth");
    std::string san = "DNS:" + cn + ".example.org,DNS:www." + cn + ".example.org,IP:192.0.2." +
                      std::to_string(serial % 250 + 1);
    add_ext(c, issuer, NID_subject_alt_name, san.c_str());
  }
  // Signing comes last because the signature covers every field set above; for the root,
  // issuer_key is its own key.
  X509_sign(c, issuer_key, EVP_sha256());
  return c;
}

// Keys are shared by role: all three intermediates use inter_key, and leaves reuse one RSA or one
// EC key, so only four keys are generated however many certificates are written.
struct Hierarchy {
  EVP_PKEY *root_key, *inter_key, *leaf_rsa, *leaf_ec;
  X509* root;
  std::vector<X509*> inters;
};

Hierarchy make_hierarchy() {
  Hierarchy h;
  h.root_key = rsa_key();
  h.inter_key = rsa_key();
  h.leaf_rsa = rsa_key();
  h.leaf_ec = ec_key();
  h.root = make_cert("Bench Root CA", 1, h.root_key, nullptr, h.root_key, true);
  for (int i = 0; i < 3; ++i)
    h.inters.push_back(make_cert("Bench Issuing CA " + std::to_string(i + 1), 2 + i, h.inter_key, h.root, h.root_key, true));
  return h;
}

// Leaf i is issued by intermediate i mod 3 and uses the EC key when i is odd; its serial is 1000 +
// i, clear of the CA serials 1 to 4.
X509* leaf(const Hierarchy& h, long i) {
  X509* issuer = h.inters[i % h.inters.size()];
  return make_cert("host" + std::to_string(i), 1000 + i, (i % 2) ? h.leaf_ec : h.leaf_rsa, issuer, h.inter_key, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s --bundle FILE N | --tree DIR M\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1], target = argv[2];
  long n = std::atol(argv[3]);
  Hierarchy h = make_hierarchy();
  if (mode == "--bundle") {
    FILE* f = std::fopen(target.c_str(), "w");
    if (!f) return 1;
    PEM_write_X509(f, h.root);
    for (X509* c : h.inters) PEM_write_X509(f, c);
    // The bundle holds the root, the three intermediates, then n - 4 leaves, n certificates in
    // all; for n of 4 or less only the four CA certificates are written.
    for (long i = 0; i < n - 1 - (long)h.inters.size(); ++i) {
      X509* c = leaf(h, i);
      PEM_write_X509(f, c);
      X509_free(c);
    }
    std::fclose(f);
    return 0;
  }
  // A tree: 10 directories of files, each file one certificate.
  ::mkdir(target.c_str(), 0755);
  for (long i = 0; i < n; ++i) {
    // File i goes into directory d(i mod 10), so cert23.pem lands in d3; the result of mkdir is
    // not checked, so an existing directory is simply reused.
    std::string dir = target + "/d" + std::to_string(i % 10);
    ::mkdir(dir.c_str(), 0755);
    std::string path = dir + "/cert" + std::to_string(i) + ".pem";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    // The first file holds a copy of the root, so it can be freed like the leaves; the
    // intermediates are not written to the tree.
    X509* c = i == 0 ? X509_dup(h.root) : leaf(h, i);
    PEM_write_X509(f, c);
    X509_free(c);
    std::fclose(f);
  }
  return 0;
}
