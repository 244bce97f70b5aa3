#include "app/formats/csr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/analysis/cert_info.h"
#include "app/analysis/csr_reader.h"
#include "app/analysis/x509_reader.h"
#include "app/analysis/checks.h"
#include "app/core/context.h"
#include "app/core/openssl_util.h"
#include "app/core/paths.h"
#include "app/formats/cert_files.h"
#include "app/formats/pem.h"
#include "app/remediation/actions.h"

namespace vantrel {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

const std::string EMAIL_OID_PREFIX = "1.2.840.113549.1.9.1=";

std::string openssl_reason(const std::string& fallback) { return openssl_error_text(fallback); }

der::Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// A PEM block (labelled CERTIFICATE REQUEST, or NEW CERTIFICATE REQUEST as
// libcrypto's PEM reader also takes) or a whole DER file. A block whose
// bytes are not a request is a fault of the PEM layer's decoding step,
// worded as libcrypto's PEM reader words it.
ParsedRequest load_request(const std::string& data) {
  if (_detect_pem_or_der(data) == "pem") {
    PemBody body = decode_pem(data, "CERTIFICATE REQUEST");
    // A fault libcrypto gives no reason for (an empty block) has always
    // been "bad PEM data" here.
    if (!body.ok)
      throw std::runtime_error("unable to load PEM request: " +
                               (body.error == "invalid PEM block" ? std::string("bad PEM data") : body.error));
    RequestRead read = read_request(bytes_of(body.bytes), false);
    if (!read) throw std::runtime_error("unable to load PEM request: " + (read.structural ? "ASN1 lib" : read.error));
    return std::move(*read.request);
  }
  RequestRead read = read_request(bytes_of(data), true);
  if (!read) throw std::runtime_error("unable to load DER request: " + read.error);
  return std::move(*read.request);
}

struct ParsedKey {
  std::vector<std::string> lines;
  PkeyPtr key{nullptr, EVP_PKEY_free};  // loaded for the RSA signature check and the unmeasured kinds
  std::string key_algo;
  int key_size = 0;
};

constexpr uint8_t kOidEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

// The size of an EC key on a named curve, measured from its bytes without
// loading it; nullopt for any other key.
std::optional<int> measured_ec_bits(der::Bytes spki) {
  der::Reader top(spki, der::Mode::Lenient);
  der::Reader fields(top.next()->contents, der::Mode::Lenient);
  auto alg = fields.next();
  auto bits = fields.next();
  if (!alg || !bits) return std::nullopt;
  der::Reader a(alg->contents, der::Mode::Lenient);
  auto oid = a.next();
  auto params = a.next();
  if (!oid || !params || !a.at_end() || bits->constructed || oid->contents.size() != sizeof kOidEcPublicKey ||
      std::memcmp(oid->contents.data(), kOidEcPublicKey, sizeof kOidEcPublicKey) != 0)
    return std::nullopt;
  auto point = der::decode_bit_string(bits->contents, der::Mode::Lenient);
  if (!point) return std::nullopt;
  return plain_ec_key_bits(*params, *point);
}

ParsedKey _parse_public_key(const Palette& c_colors, const ParsedRequest& req) {
  ERR_clear_error();
  const der::Bytes spki = bytes_of(req.der).subspan(req.spki.offset, req.spki.length);
  ParsedKey r;
  int type = EVP_PKEY_EC;
  int bits = 0;
  if (auto ec_bits = measured_ec_bits(spki)) {
    bits = *ec_bits;
  } else {
    const unsigned char* p = spki.data();
    r.key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    if (!r.key) throw std::runtime_error(openssl_reason("the public key cannot be decoded"));
    type = EVP_PKEY_get_base_id(r.key.get());
    bits = EVP_PKEY_get_bits(r.key.get());
  }
  // Ed25519 and Ed448 sign without a separate digest; every other key needs one.
  std::string hash;
  if (type != EVP_PKEY_ED25519 && type != EVP_PKEY_ED448) {
    if (req.signature_hash_nid == NID_undef) throw std::runtime_error("unsupported signature hash algorithm");
    hash = upper(OBJ_nid2sn(req.signature_hash_nid));
  }
  std::string size = std::to_string(bits);
  switch (type) {
    case EVP_PKEY_RSA:
      r.lines = {"Public Key: " + size + "-bit RSA key", "Signature algorithm: " + hash + "WithRSA"};
      r.key_algo = "RSA";
      r.key_size = bits;
      break;
    case EVP_PKEY_EC:
      r.lines = {"Public Key: " + size + "-bit EC (secp" + size + "r1) key", "Signature algorithm: " + hash + "WithECDSA"};
      r.key_algo = "EC";
      r.key_size = bits;
      break;
    case EVP_PKEY_DSA:
      r.lines = {"Public Key: " + size + "-bit DSA key", "Signature algorithm: " + hash + "WithDSA"};
      r.key_algo = "DSA";
      r.key_size = bits;
      break;
    case EVP_PKEY_ED25519:
      r.lines = {"Public Key: Ed25519 key", "Signature algorithm: Ed25519"};
      r.key_algo = "Ed25519";
      break;
    case EVP_PKEY_ED448:
      r.lines = {"Public Key: Ed448 key", "Signature algorithm: Ed448"};
      r.key_algo = "Ed448";
      break;
    default: {
      const char* name = EVP_PKEY_get0_type_name(r.key.get());
      r.lines = {c_colors.colored(c_colors.yellow01, std::string("⚠️ Warning: Unrecognised key type: ") +
                                                        (name ? name : OBJ_nid2sn(type)))};
      r.key_algo = "Unknown";
    }
  }
  return r;
}

// RSA only: PKCS #1 v1.5 over the to-be-signed bytes as they stand in the
// request, with the request's digest.
std::optional<std::string> _verify_signature(const Palette& c_colors, const ParsedRequest& req, EVP_PKEY* key) {
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
  ERR_clear_error();
  auto error_line = [&c_colors](const std::string& reason) {
    return c_colors.colored(c_colors.red04, "❌ Error: Signature verification error: " + reason + " !");
  };
  const EVP_MD* md = EVP_get_digestbynid(req.signature_hash_nid);
  if (!md) return error_line("unsupported signature hash algorithm");
  const std::string& sig = req.signature_value;
  const auto* tbs = reinterpret_cast<const unsigned char*>(req.der.data()) + req.tbs.offset;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  int rc = -1;
  if (ctx && EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0)
    rc = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), tbs, req.tbs.length);
  EVP_MD_CTX_free(ctx);
  if (rc == 1) {
    ERR_clear_error();
    return "Signature: OK";
  }
  if (rc == 0) {
    ERR_clear_error();
    return c_colors.colored(c_colors.red04, "❌ Error: Signature: Invalid !");
  }
  return error_line(openssl_reason("verification failed"));
}

struct ExtensionLines {
  std::vector<std::string> main, san, other;
  SubjectAltNames names;  // the alternative names by kind, for the registry
};

// "   DNSName: www.example.org", "   SAN Ip: 192.0.2.1", ...; an address of
// a wrong length shows as invalid.
std::string alt_name_line(const RequestAltName& name) {
  const std::string value = name.value.value_or("<invalid address>");
  switch (name.kind) {
    case RequestAltName::Kind::Dns: return "   DNSName: " + value;
    case RequestAltName::Kind::Ip: return "   SAN Ip: " + value;
    case RequestAltName::Kind::Email: return "   SAN Email: " + value;
    case RequestAltName::Kind::Uri: return "   SAN Uri: " + value;
  }
  return "";
}

void _add_alt_name(SubjectAltNames& names, const RequestAltName& name) {
  if (!name.value) return;
  switch (name.kind) {
    case RequestAltName::Kind::Dns: names.dns.push_back(*name.value); break;
    case RequestAltName::Kind::Ip: names.ip.push_back(*name.value); break;
    case RequestAltName::Kind::Email: names.email.push_back(*name.value); break;
    case RequestAltName::Kind::Uri: names.uri.push_back(*name.value); break;
  }
}

ExtensionLines _csr_build_extensions(const Palette& c_colors, const ParsedRequest& req) {
  ExtensionLines r;
  for (const RequestExtension& ext : req.extensions) {
    switch (ext.kind) {
      case RequestExtension::Kind::KeyUsage:
        if (ext.usages.empty()) break;
        r.main.push_back(c_colors.colored(c_colors.blue01, "KeyUsage:"));
        for (const auto& n : ext.usages) r.main.push_back("   " + n);
        break;
      case RequestExtension::Kind::ExtKeyUsage:
        r.main.push_back(c_colors.colored(c_colors.blue01, "ExtendedKeyUsage:"));
        for (const auto& n : ext.usages) r.main.push_back("   " + n);
        break;
      case RequestExtension::Kind::SubjectAltName:
        r.san.push_back(c_colors.colored(c_colors.blue01, "SubjectAlternativeName:"));
        // In the order of the extension; kinds the tool does not show are skipped.
        for (const auto& name : ext.names) {
          r.san.push_back(alt_name_line(name));
          _add_alt_name(r.names, name);
        }
        break;
      case RequestExtension::Kind::Other:
        r.other.push_back(ext.oid);
        break;
    }
  }
  return r;
}

std::vector<std::string> _csr_build_header(const Palette& c_colors, const std::string& filenameT,
                                           const std::optional<std::string>& label, int cert_count,
                                           const std::optional<std::string>& cn,
                                           const std::string& subject) {
  std::vector<std::string> lines;
  if (label && !label->empty()) {
    lines.push_back(c_colors.colored(c_colors.cyan01, "📄 Request " + std::to_string(cert_count) + ": " + *label));
  } else {
    lines.push_back("");
    lines.push_back(c_colors.colored(c_colors.cyan01,
                            "# Info     : File " + filenameT + " is a certificate request (CSR)"));
  }
  lines.push_back(c_colors.colored(c_colors.blue01, "Common Name: " + cn.value_or("None")));
  lines.push_back("Subject: " + subject);
  return lines;
}

}  // namespace

bool process_csr(AnalysisContext& _ctx, const std::string& filenameT, const std::string& /*ext*/,
                 const std::optional<std::string>& label, int cert_count) {
  const Palette& c = _ctx.colors();
  std::string data;
  try {
    data = read_file_bytes(filenameT);
  } catch (const std::system_error& e) {
    _ctx.out() << c.colored(c.red04, "❌ Error: could not read " + filenameT + ": " + e.code().message())
          << "\n";
    return false;
  }

  ParsedRequest req;
  try {
    req = load_request(data);
  } catch (const std::exception& e) {
    _ctx.out() << c.colored(c.red04, "❌ Error: could not parse CSR " + filenameT + ": " + e.what()) << "\n";
    return false;
  }

  const std::optional<std::string>& cn = req.cn;
  std::string subject = replace_all(req.subject, EMAIL_OID_PREFIX, "emailAddress=");

  ParsedKey key;
  try {
    key = _parse_public_key(c, req);
  } catch (const std::exception& e) {
    _ctx.out() << c.colored(c.red04, std::string("❌ Error while loading the key: ") + e.what()) << "\n";
    return false;
  }
  std::optional<std::string> signature_line = _verify_signature(c, req, key.key.get());
  ExtensionLines ext_lines = _csr_build_extensions(c, req);

  std::ostream& o = _ctx.out();
  for (const auto& line : _csr_build_header(c, filenameT, label, cert_count, cn, subject)) o << line << "\n";
  for (const auto& line : key.lines) o << line << "\n";
  if (signature_line) o << *signature_line << "\n";
  for (const auto& line : ext_lines.main) o << line << "\n";
  for (const auto& line : ext_lines.san) o << line << "\n";
  o << "\n";

  std::optional<std::string> reg_label = label && !label->empty() ? label : cn;
  CertificateRegistryEntry entry;
  entry.label = reg_label;
  entry.subject = subject;
  entry.issuer = "(CSR — not yet signed)";
  entry.serial_number = "(pending)";
  entry.key_size = key.key_size;
  entry.key_algo = key.key_algo;
  entry.ca_flag = std::nullopt;
  entry.signature_algorithm = signature_algorithm_name(req.signature_nid);
  entry.subject_alternative_name = ext_lines.names;
  entry.matched = true;
  entry.type = "CSR";
  _ctx.cert_registry.push_back(std::move(entry));

  if (is_weak_key(key.key_size, key.key_algo)) {
    std::string message = std::to_string(key.key_size) + "-bit " + key.key_algo + " CSR " +
                          MSG_WEAK_KEY_SUFFIX;
    _ctx.diag_errors.push_back(
        _format_issue(c, SEVERITY_ERROR, "CSR", _weak_key_detail(key.key_size, key.key_algo)));
    _add_action_item(_ctx, 1, REPORT_CRITICAL, "KEY_SIZE", _ctx._current_file, reg_label, "(pending)",
                     message, ACTION_REGENERATE_CSR);
  }
  return true;
}

}  // namespace vantrel
