/*
 * Builds OpenSSL keys, certificates, certificate requests and their encodings for tests, driven by
 * spec structs. mint_cert and mint_csr get a key through make_key, which hands out shared
 * references to keys cached per spec and slot unless a fresh one is asked for. They build names
 * with build_name and extensions with build_extensions, sign through sign_ctx, and can flip one
 * signature bit afterwards. Every failure goes through fail, which throws std::runtime_error
 * carrying OpenSSL's oldest queued error. The to_pem, to_der and to_pkcs7 functions serialise the
 * results, and parse_cert feeds the DER back through read_certificate.
 */
#include "tests/support/cert_factory.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace vantrel::testing {
namespace {

// Only the oldest queued OpenSSL error is reported. The rest of the queue is cleared so that a
// later failure does not show a stale reason.
[[noreturn]] void fail(const std::string& what) {
  std::string msg = "cert_factory: " + what;
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  throw std::runtime_error(msg);
}

// Returns the pointer unchanged, so a call can be wrapped inline. A null pointer throws.
template <typename T>
T* check(T* p, const std::string& what) {
  if (!p) fail(what);
  return p;
}
// OpenSSL reports success as 1 and failure as 0 or a negative value, so anything at or below zero
// throws.
void check(int rc, const std::string& what) {
  if (rc <= 0) fail(what);
}

// Each call makes a new key. RSA takes its size from spec.bits, EC keys take a named curve, and
// Edwards keys take no parameters. DSA needs two stages: first parameters of spec.bits, then a key
// from those parameters.
PKeyPtr generate(const KeySpec& spec) {
  EVP_PKEY* k = nullptr;
  switch (spec.type) {
    case KeyType::RSA:
      k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(spec.bits));
      break;
    case KeyType::EC_P192: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-192"); break;
    case KeyType::EC_P256: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
    case KeyType::EC_P384: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"); break;
    case KeyType::EC_P521: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"); break;
    case KeyType::Ed25519: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
    case KeyType::Ed448: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"); break;
    case KeyType::DSA: {
      EVP_PKEY_CTX* pc = check(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr), "DSA context");
      EVP_PKEY* params = nullptr;
      bool ok = EVP_PKEY_paramgen_init(pc) > 0 && EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, spec.bits) > 0 &&
                EVP_PKEY_paramgen(pc, &params) > 0;
      // Both contexts and the parameters are freed before fail can throw, so an error leaks none
      // of them.
      EVP_PKEY_CTX_free(pc);
      if (!ok) fail("DSA parameters");
      EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
      // kc is tested first because EVP_PKEY_CTX_new_from_pkey may return null.
      ok = kc && EVP_PKEY_keygen_init(kc) > 0 && EVP_PKEY_keygen(kc, &k) > 0;
      EVP_PKEY_CTX_free(kc);
      EVP_PKEY_free(params);
      if (!ok) fail("DSA key");
      break;
    }
  }
  // Catches a null result from EVP_PKEY_Q_keygen, and also any KeyType value the switch does not
  // name.
  if (!k) fail("key generation");
  return PKeyPtr(k);
}

// Adds a reference before wrapping, so the returned pointer holds its own count and the caller's
// reference is left as it was.
PKeyPtr share(EVP_PKEY* k) {
  EVP_PKEY_up_ref(k);
  return PKeyPtr(k);
}

struct NameDeleter { void operator()(X509_NAME* n) const { X509_NAME_free(n); } };
using NamePtr = std::unique_ptr<X509_NAME, NameDeleter>;

// Each Rdn becomes one RDN. Its first attribute opens a new RDN at the end (set 0), and the
// following ones join it (set -1). Example: an Rdn of {CN=a, O=b} gives one RDN holding two
// values.
NamePtr build_name(const Name& name) {
  NamePtr n(check(X509_NAME_new(), "X509_NAME_new"));
  for (const Rdn& rdn : name) {
    for (size_t i = 0; i < rdn.size(); ++i) {
      const auto& [type, value] = rdn[i];
      check(X509_NAME_add_entry_by_txt(n.get(), type.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), -1, i == 0 ? 0 : -1),
            "name attribute " + type);
    }
  }
  return n;
}

const char* digest_name(Hash h) {
  switch (h) {
    case Hash::MD5: return "MD5";
    case Hash::SHA1: return "SHA1";
    case Hash::SHA224: return "SHA224";
    case Hash::SHA256: return "SHA256";
    case Hash::SHA384: return "SHA384";
    case Hash::SHA512: return "SHA512";
    case Hash::SHA3_256: return "SHA3-256";
  }
  // Reached only for a Hash value outside the listed cases.
  return "SHA256";
}

bool is_edwards(EVP_PKEY* k) {
  int id = EVP_PKEY_get_base_id(k);
  return id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448;
}

struct MdCtxDeleter { void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); } };

// A digest-sign context ready for X509_sign_ctx / X509_REQ_sign_ctx.
std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> sign_ctx(EVP_PKEY* key, const SignatureSpec& sig) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(check(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 and Ed448 sign the message directly, so they must be given no digest name.
  const char* md = is_edwards(key) ? nullptr : digest_name(sig.hash);
  check(EVP_DigestSignInit_ex(ctx.get(), &pctx, md, nullptr, nullptr, key, nullptr), "signing init");
  // pctx is filled in by EVP_DigestSignInit_ex. The salt length is set equal to the digest length.
  if (sig.rsa_pss) {
    check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), "PSS padding");
    check(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST), "PSS salt length");
  }
  return ctx;
}

// Flips the lowest bit of the middle byte, e.g. byte 128 of a 256-byte signature. It works on the
// already-encoded signature through a const_cast, so a later verification fails.
void flip_signature_bit(const ASN1_BIT_STRING* sig) {
  auto* s = const_cast<ASN1_BIT_STRING*>(sig);
  if (s && s->length > 0) s->data[s->length / 2] ^= 0x01;
}

struct ExtStackDeleter {
  void operator()(STACK_OF(X509_EXTENSION)* s) const { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); }
};
using ExtStack = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtStackDeleter>;

// On success the stack takes ownership of ex. If the push fails, ex is freed here. A null ex means
// its encoding failed.
void push(STACK_OF(X509_EXTENSION)* sk, X509_EXTENSION* ex, const std::string& what) {
  if (!ex) fail(what);
  if (!sk_X509_EXTENSION_push(sk, ex)) {
    X509_EXTENSION_free(ex);
    fail(what);
  }
}

ASN1_IA5STRING* ia5(const std::string& s) {
  ASN1_IA5STRING* a = check(ASN1_IA5STRING_new(), "IA5String");
  ASN1_STRING_set(a, s.data(), static_cast<int>(s.size()));
  return a;
}

// Ownership of value passes to the new GENERAL_NAME.
void push_gen(GENERAL_NAMES* gens, int type, void* value) {
  GENERAL_NAME* g = check(GENERAL_NAME_new(), "GENERAL_NAME_new");
  GENERAL_NAME_set0_value(g, type, value);
  sk_GENERAL_NAME_push(gens, g);
}

// Entries go in a fixed order by kind: DNS, IP, email, URI, directory name, then other names. The
// extension encodes gens, after which gens is freed.
X509_EXTENSION* san_extension(const SanSpec& san) {
  GENERAL_NAMES* gens = check(sk_GENERAL_NAME_new_null(), "GENERAL_NAMES");
  for (const auto& d : san.dns) push_gen(gens, GEN_DNS, ia5(d));
  for (const auto& ip : san.ip) {
    // Parses textual IPv4 or IPv6. On failure the partly filled list is freed before throwing.
    ASN1_OCTET_STRING* os = a2i_IPADDRESS(ip.c_str());
    if (!os) {
      GENERAL_NAMES_free(gens);
      fail("IP address " + ip);
    }
    push_gen(gens, GEN_IPADD, os);
  }
  for (const auto& e : san.email) push_gen(gens, GEN_EMAIL, ia5(e));
  for (const auto& u : san.uri) push_gen(gens, GEN_URI, ia5(u));
  // release() hands ownership of the name to the general name.
  for (const auto& n : san.directory_names) push_gen(gens, GEN_DIRNAME, build_name(n).release());
  for (const auto& o : san.other_names) {
    GENERAL_NAME* g = check(GENERAL_NAME_new(), "GENERAL_NAME_new");
    ASN1_UTF8STRING* u = ASN1_UTF8STRING_new();
    ASN1_STRING_set(u, o.utf8_value.data(), static_cast<int>(o.utf8_value.size()));
    ASN1_TYPE* v = ASN1_TYPE_new();
    ASN1_TYPE_set(v, V_ASN1_UTF8STRING, u);
    // With no_name set to 1 only a dotted numeric OID is accepted here.
    GENERAL_NAME_set0_othername(g, OBJ_txt2obj(o.type_oid.c_str(), 1), v);
    sk_GENERAL_NAME_push(gens, g);
  }
  X509_EXTENSION* ex = X509V3_EXT_i2d(NID_subject_alt_name, 0, gens);
  GENERAL_NAMES_free(gens);
  return ex;
}

ExtStack build_extensions(const ExtensionSpec& spec) {
  ExtStack sk(check(sk_X509_EXTENSION_new_null(), "extension stack"));
  if (spec.basic_constraints) {
    BASIC_CONSTRAINTS* bc = check(BASIC_CONSTRAINTS_new(), "BASIC_CONSTRAINTS_new");
    // 0xFF is the DER encoding of TRUE.
    bc->ca = spec.basic_constraints->ca ? 0xFF : 0;
    if (spec.basic_constraints->path_length) {
      bc->pathlen = ASN1_INTEGER_new();
      ASN1_INTEGER_set(bc->pathlen, *spec.basic_constraints->path_length);
    }
    X509_EXTENSION* ex = X509V3_EXT_i2d(NID_basic_constraints, spec.basic_constraints->critical, bc);
    BASIC_CONSTRAINTS_free(bc);
    push(sk.get(), ex, "basic constraints");
  }
  if (spec.key_usage) {
    ASN1_BIT_STRING* bs = check(ASN1_BIT_STRING_new(), "ASN1_BIT_STRING_new");
    // Only bits 0 to 8 of the mask are read. For example, 0x05 sets bits 0 and 2; higher bits are
    // ignored.
    for (int bit = 0; bit < 9; ++bit)
      if (*spec.key_usage & (1u << bit)) ASN1_BIT_STRING_set_bit(bs, bit, 1);
    X509_EXTENSION* ex = X509V3_EXT_i2d(NID_key_usage, spec.key_usage_critical, bs);
    ASN1_BIT_STRING_free(bs);
    push(sk.get(), ex, "key usage");
  }
  if (!spec.extended_key_usage.empty()) {
    EXTENDED_KEY_USAGE* eku = check(sk_ASN1_OBJECT_new_null(), "EKU stack");
    for (const auto& p : spec.extended_key_usage) {
      // With no_name set to 0, short names such as serverAuth are accepted as well as dotted OIDs.
      ASN1_OBJECT* o = OBJ_txt2obj(p.c_str(), 0);
      if (!o) {
        sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
        fail("EKU purpose " + p);
      }
      sk_ASN1_OBJECT_push(eku, o);
    }
    X509_EXTENSION* ex = X509V3_EXT_i2d(NID_ext_key_usage, 0, eku);
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    push(sk.get(), ex, "extended key usage");
  }
  if (!spec.san.empty()) push(sk.get(), san_extension(spec.san), "subject alternative name");
  // The bytes in der go in as the extension value with no checking, which lets deliberately
  // malformed content through, such as malformed_basic_constraints.
  for (const auto& raw : spec.raw_extensions) {
    ASN1_OBJECT* obj = check(OBJ_txt2obj(raw.oid.c_str(), 1), "extension OID " + raw.oid);
    ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>(raw.der.data()),
                          static_cast<int>(raw.der.size()));
    X509_EXTENSION* ex = X509_EXTENSION_create_by_OBJ(nullptr, obj, raw.critical ? 1 : 0, os);
    ASN1_OBJECT_free(obj);
    ASN1_OCTET_STRING_free(os);
    push(sk.get(), ex, "raw extension " + raw.oid);
  }
  return sk;
}

// Raw serial_bytes, if given, replace the integer content directly. Otherwise serial_hex is parsed
// into the existing serial; BN_hex2bn returns 0 when it cannot parse.
void set_serial(X509* cert, const CertSpec& spec) {
  ASN1_INTEGER* serial = X509_get_serialNumber(cert);
  if (!spec.serial_bytes.empty()) {
    check(ASN1_STRING_set(serial, spec.serial_bytes.data(), static_cast<int>(spec.serial_bytes.size())),
          "serial bytes");
    return;
  }
  BIGNUM* bn = nullptr;
  if (!BN_hex2bn(&bn, spec.serial_hex.c_str())) fail("serial hex " + spec.serial_hex);
  ASN1_INTEGER* r = BN_to_ASN1_INTEGER(bn, serial);
  BN_free(bn);
  if (!r) fail("serial");
}

// Copies the memory BIO's data and then frees the BIO.
std::string bio_contents(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

}  // namespace

// The cache is keyed by spec and slot, so one spec can have distinct keys in slot 0 and slot 1.
// Each call returns another reference to the cached key. The mutex guards the static map. Asking
// for fresh skips the cache.
PKeyPtr make_key(const KeySpec& spec, bool fresh, int slot) {
  if (fresh) return generate(spec);
  static std::mutex mu;
  static std::map<std::pair<KeySpec, int>, PKeyPtr> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find({spec, slot});
  if (it == cache.end()) it = cache.emplace(std::pair(spec, slot), generate(spec)).first;
  return share(it->second.get());
}

// Each attribute becomes its own single-valued RDN, in the given order.
Name dn(std::initializer_list<Attribute> attributes) {
  Name n;
  for (const auto& a : attributes) n.push_back(Rdn{a});
  return n;
}

RawExtension malformed_basic_constraints() {
  // SEQUENCE announcing 5 content bytes, holding a truncated BOOLEAN.
  return RawExtension{"2.5.29.19", std::string("\x30\x05\x01\x01", 4), true};
}

// The shared subject key for spec, never the same key as signer.
static PKeyPtr subject_key_for(const KeySpec& spec, const EVP_PKEY* signer) {
  PKeyPtr key = make_key(spec);
  // Example: an issuer minted with the same KeySpec got the slot 0 key, so this subject gets the
  // slot 1 key instead and does not share the signer's key.
  if (signer && EVP_PKEY_eq(key.get(), signer) == 1) key = make_key(spec, false, 1);
  return key;
}

MintedCert mint_cert(const CertSpec& spec) {
  MintedCert out;
  // The signer is chosen by priority: signing_key first, then the issuer's key, else none, which
  // means self-signed. It is worked out before the subject key so that the subject key can avoid
  // it.
  const EVP_PKEY* chosen_signer = spec.signing_key ? spec.signing_key
                                  : spec.issuer    ? spec.issuer->key.get()
                                                   : nullptr;
  out.key = spec.subject_key ? share(spec.subject_key) : subject_key_for(spec.key, chosen_signer);
  X509Ptr cert(check(X509_new(), "X509_new"));
  X509* c = cert.get();
  // Version 1 certificates get no extensions; see the check further down.
  check(X509_set_version(c, spec.version == 1 ? X509_VERSION_1 : X509_VERSION_3), "version");
  set_serial(c, spec);
  // ASN1_TIME_set returns a pointer, which is mapped to 1 or 0 for check.
  check(ASN1_TIME_set(X509_getm_notBefore(c), static_cast<time_t>(spec.not_before)) ? 1 : 0, "notBefore");
  check(ASN1_TIME_set(X509_getm_notAfter(c), static_cast<time_t>(spec.not_after)) ? 1 : 0, "notAfter");
  NamePtr subject = build_name(spec.subject);
  check(X509_set_subject_name(c, subject.get()), "subject");

  EVP_PKEY* signer = out.key.get();
  if (spec.issuer) {
    check(X509_set_issuer_name(c, X509_get_subject_name(spec.issuer->cert.get())), "issuer");
    signer = spec.issuer->key.get();
  } else if (spec.issuer_name) {
    check(X509_set_issuer_name(c, build_name(*spec.issuer_name).get()), "issuer");
  } else {
    check(X509_set_issuer_name(c, subject.get()), "issuer");
  }
  // signing_key overrides even the issuer's key, so the issuer name and the signing key can
  // disagree.
  if (spec.signing_key) signer = spec.signing_key;
  check(X509_set_pubkey(c, out.key.get()), "public key");

  if (spec.version != 1) {
    ExtStack exts = build_extensions(spec);
    for (int i = 0; i < sk_X509_EXTENSION_num(exts.get()); ++i)
      check(X509_add_ext(c, sk_X509_EXTENSION_value(exts.get(), i), -1), "add extension");
  }
  auto ctx = sign_ctx(signer, spec.signature);
  check(X509_sign_ctx(c, ctx.get()), "signing");
  // The bit is flipped after signing, so the stored signature no longer matches the signed
  // content.
  if (spec.tamper_signature) {
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, c);
    flip_signature_bit(sig);
  }
  out.cert = std::move(cert);
  return out;
}

MintedCsr mint_csr(const CsrSpec& spec) {
  MintedCsr out;
  // A request is always signed with its own subject key.
  out.key = spec.subject_key ? share(spec.subject_key) : make_key(spec.key);
  X509ReqPtr req(check(X509_REQ_new(), "X509_REQ_new"));
  X509_REQ* r = req.get();
  check(X509_REQ_set_version(r, X509_REQ_VERSION_1), "version");
  check(X509_REQ_set_subject_name(r, build_name(spec.subject).get()), "subject");
  check(X509_REQ_set_pubkey(r, out.key.get()), "public key");
  ExtStack exts = build_extensions(spec);
  // Extensions are added only when at least one was built, so an empty spec adds no extension
  // attribute.
  if (sk_X509_EXTENSION_num(exts.get()) > 0) check(X509_REQ_add_extensions(r, exts.get()), "extensions");
  auto ctx = sign_ctx(out.key.get(), spec.signature);
  check(X509_REQ_sign_ctx(r, ctx.get()), "signing");
  if (spec.tamper_signature) {
    const ASN1_BIT_STRING* sig = nullptr;
    X509_REQ_get0_signature(r, &sig, nullptr);
    flip_signature_bit(sig);
  }
  out.req = std::move(req);
  return out;
}

std::string to_pem(const X509* cert) {
  BIO* b = check(BIO_new(BIO_s_mem()), "BIO");
  if (!PEM_write_bio_X509(b, cert)) {
    BIO_free(b);
    fail("PEM");
  }
  return bio_contents(b);
}

std::string to_pem(const X509_REQ* req) {
  BIO* b = check(BIO_new(BIO_s_mem()), "BIO");
  if (!PEM_write_bio_X509_REQ(b, req)) {
    BIO_free(b);
    fail("PEM");
  }
  return bio_contents(b);
}

ParsedCertificate parse_cert(const X509* cert) {
  const std::string der = to_der(cert);
  CertificateRead read =
      read_certificate(der::Bytes(reinterpret_cast<const uint8_t*>(der.data()), der.size()), true);
  if (!read) throw std::runtime_error(read.error);
  return std::move(*read.certificate);
}

// Two passes: the first call returns the size, and the second writes into the string while
// advancing p.
std::string to_der(const X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) fail("DER");
  std::string s(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(s.data());
  i2d_X509(cert, &p);
  return s;
}

std::string to_der(const X509_REQ* req) {
  int n = i2d_X509_REQ(req, nullptr);
  if (n <= 0) fail("DER");
  std::string s(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(s.data());
  i2d_X509_REQ(req, &p);
  return s;
}

// Bad DER gives a null X509Ptr rather than an exception.
X509Ptr from_der(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Builds a signed-data structure that carries only certificates and no signers. pem chooses PEM or
// DER output. The BIO data is copied out before the BIO is freed.
std::string to_pkcs7(const std::vector<const X509*>& certs, bool pem) {
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(PKCS7_new(), PKCS7_free);
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data))
    throw std::runtime_error("PKCS#7 structure");
  for (const X509* c : certs)
    if (!PKCS7_add_certificate(p7.get(), const_cast<X509*>(c))) throw std::runtime_error("PKCS#7 certificate");
  std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), BIO_free);
  if (!mem || !(pem ? PEM_write_bio_PKCS7(mem.get(), p7.get()) : i2d_PKCS7_bio(mem.get(), p7.get())))
    throw std::runtime_error("PKCS#7 encoding");
  char* data = nullptr;
  long len = BIO_get_mem_data(mem.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace vantrel::testing
