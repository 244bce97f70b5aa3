// The signing-request analysis as it was when libcrypto decoded requests
// (PEM_read_bio_X509_REQ / d2i_X509_REQ and the extension decoders): the
// reference the DER reader's request analysis is held to.
#include "tests/support/reference_csr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/analysis/cert_info.h"
#include "app/analysis/x509_reader.h"
#include "app/analysis/checks.h"
#include "app/core/context.h"
#include "app/core/openssl_util.h"
#include "app/core/paths.h"
#include "app/formats/cert_files.h"
#include "app/remediation/actions.h"

namespace vantrel::reference {

namespace {

// The RFC 4514 text of a name, read from its encoding like a certificate's.
std::string name_text(const X509_NAME* name) {
  // Borrows the name's own DER encoding, without copying it, and renders it with the DER reader's
  // render_name. Either step failing gives "".
  const unsigned char* der = nullptr;
  size_t len = 0;
  if (!X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &len)) return "";
  return render_name(der::Bytes(der, len)).value_or("");
}


using ReqPtr = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;

// Dotted form in which the rendered subject shows the email attribute; process_csr replaces it
// with the emailAddress keyword.
const std::string EMAIL_OID_PREFIX = "1.2.840.113549.1.9.1=";

std::string openssl_reason(const std::string& fallback) { return openssl_error_text(fallback); }

std::string upper(std::string s) {
  // The cast to unsigned char keeps bytes above 0x7F valid for toupper. Example: "sha256" becomes
  // "SHA256".
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The next search starts after the inserted text, so a replacement is never scanned again.
// Example: replacing "a" with "aa" in "aba" gives "aabaa".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

ReqPtr load_request(const std::string& data) {
  // The queue is cleared so that a failure reports only this decode's reason.
  ERR_clear_error();
  X509_REQ* req = nullptr;
  // PEM or DER is chosen by _detect_pem_or_der. Any result other than "pem" is decoded as DER.
  if (_detect_pem_or_der(data) == "pem") {
    BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    if (bio) req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!req) throw std::runtime_error("unable to load PEM request: " + openssl_reason("bad PEM data"));
  } else {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* end = p + data.size();
    req = d2i_X509_REQ(nullptr, &p, static_cast<long>(data.size()));
    if (!req) throw std::runtime_error("unable to load DER request: " + openssl_reason("bad DER data"));
    // d2i advances p past the decoded request. Any bytes left after it reject the input instead of
    // being ignored.
    if (p != end) {
      X509_REQ_free(req);
      throw std::runtime_error("unable to load DER request: trailing data after the request");
    }
  }
  return ReqPtr(req, X509_REQ_free);
}

std::optional<std::string> common_name(const X509_NAME* name) {
  // Only the first CN is used (search starts at -1). The result is nullopt when no CN exists or
  // its value cannot be converted to UTF-8.
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return std::nullopt;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return std::nullopt;
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return cn;
}


// Digest of the request's signature; for RSA-PSS the one named in its
// parameters (SHA-1 when they name none). NID_undef when there is none.
int signature_md_nid(const X509_REQ* req) {
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_REQ_get0_signature(req, &sig, &alg);
  // A request whose signature algorithm is missing has no digest.
  if (!alg) return NID_undef;
  int sig_nid = OBJ_obj2nid(alg->algorithm);
  if (sig_nid == NID_rsassaPss) {
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    // PSS parameters are expected as a SEQUENCE. Any other parameter form, or bytes that do not
    // decode as PSS parameters, give NID_undef.
    if (ptype != V_ASN1_SEQUENCE) return NID_undef;
    const ASN1_STRING* seq = static_cast<const ASN1_STRING*>(pval);
    const unsigned char* p = ASN1_STRING_get0_data(seq);
    RSA_PSS_PARAMS* pss = d2i_RSA_PSS_PARAMS(nullptr, &p, ASN1_STRING_length(seq));
    if (!pss) return NID_undef;
    // A PSS parameter block without hashAlgorithm uses the default, SHA-1.
    int md = pss->hashAlgorithm ? OBJ_obj2nid(pss->hashAlgorithm->algorithm) : NID_sha1;
    RSA_PSS_PARAMS_free(pss);
    return md;
  }
  int md_nid = NID_undef, pk_nid = NID_undef;
  // For other algorithms the signature OID table gives the digest. An OID the table does not know
  // gives NID_undef.
  if (!OBJ_find_sigid_algs(sig_nid, &md_nid, &pk_nid)) return NID_undef;
  return md_nid;
}

// The display lines plus the key facts that feed the registry and the weak-key check.
struct ParsedKey {
  std::vector<std::string> lines;
  EVP_PKEY* key = nullptr;  // owned by the request
  std::string key_algo;
  int key_size = 0;
};

// Throws when the key cannot be decoded, or when a key other than Ed25519 or Ed448 has a signature
// digest that cannot be found. Example: a 2048-bit RSA key signed with SHA-256 gives "Public Key:
// 2048-bit RSA key" and "Signature algorithm: SHA256WithRSA", key_algo "RSA" and key_size 2048.
ParsedKey _parse_public_key(const Palette& c_colors, X509_REQ* req) {
  ERR_clear_error();
  // get0: the key is owned by the request and stays valid only while req lives.
  EVP_PKEY* key = X509_REQ_get0_pubkey(req);
  if (!key) throw std::runtime_error(openssl_reason("the public key cannot be decoded"));
  int type = EVP_PKEY_get_base_id(key);
  // Ed25519 and Ed448 sign without a separate digest; every other key needs one.
  std::string hash;
  if (type != EVP_PKEY_ED25519 && type != EVP_PKEY_ED448) {
    int md_nid = signature_md_nid(req);
    if (md_nid == NID_undef) throw std::runtime_error("unsupported signature hash algorithm");
    hash = upper(OBJ_nid2sn(md_nid));
  }
  int bits = EVP_PKEY_get_bits(key);
  std::string size = std::to_string(bits);
  ParsedKey r;
  r.key = key;
  switch (type) {
    case EVP_PKEY_RSA:
      r = {{"Public Key: " + size + "-bit RSA key", "Signature algorithm: " + hash + "WithRSA"}, key, "RSA", bits};
      break;
    case EVP_PKEY_EC:
      r = {{"Public Key: " + size + "-bit EC (secp" + size + "r1) key",
            "Signature algorithm: " + hash + "WithECDSA"}, key, "EC", bits};
      break;
    case EVP_PKEY_DSA:
      r = {{"Public Key: " + size + "-bit DSA key", "Signature algorithm: " + hash + "WithDSA"}, key, "DSA", bits};
      break;
    case EVP_PKEY_ED25519:
      r = {{"Public Key: Ed25519 key", "Signature algorithm: Ed25519"}, key, "Ed25519", 0};
      break;
    case EVP_PKEY_ED448:
      r = {{"Public Key: Ed448 key", "Signature algorithm: Ed448"}, key, "Ed448", 0};
      break;
    // Unrecognised types get one warning line, naming the type by its provider name or its OID
    // short name, and key_size 0.
    default: {
      const char* name = EVP_PKEY_get0_type_name(key);
      r = {{c_colors.colored(c_colors.yellow01, std::string("⚠️ Warning: Unrecognised key type: ") +
                                           (name ? name : OBJ_nid2sn(type)))},
           key, "Unknown", 0};
    }
  }
  return r;
}

// RSA only: PKCS #1 v1.5 over the to-be-signed bytes with the request's digest.
std::optional<std::string> _verify_signature(const Palette& c_colors, X509_REQ* req, EVP_PKEY* key) {
  // For keys other than RSA there is no signature line at all.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
  ERR_clear_error();
  auto error_line = [&c_colors](const std::string& reason) {
    return c_colors.colored(c_colors.red04, "❌ Error: Signature verification error: " + reason + " !");
  };
  // An unknown digest gives NID_undef, for which no EVP_MD exists, so it is reported here.
  const EVP_MD* md = EVP_get_digestbynid(signature_md_nid(req));
  if (!md) return error_line("unsupported signature hash algorithm");
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_REQ_get0_signature(req, &sig, &alg);
  unsigned char* tbs = nullptr;
  // The to-be-signed part is re-encoded from the decoded request into a new buffer that must be
  // freed.
  int tbs_len = i2d_re_X509_REQ_tbs(req, &tbs);
  if (tbs_len <= 0 || !sig) {
    OPENSSL_free(tbs);
    return error_line(openssl_reason("cannot encode the request"));
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  int rc = -1;
  // pctx belongs to ctx and is freed with it. rc stays -1 when the context cannot be set up.
  if (ctx && EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0)
    rc = EVP_DigestVerify(ctx, ASN1_STRING_get0_data(sig), ASN1_STRING_length(sig), tbs,
                          static_cast<size_t>(tbs_len));
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(tbs);
  // 1 means valid and 0 means a wrong signature. Any other value is an error whose OpenSSL reason
  // is shown.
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

// One subject alternative name of a kind the tool shows.
struct AltName {
  // The four name kinds the tool shows. Every other GENERAL_NAME kind is dropped by _alt_name.
  enum class Kind { Dns, Ip, Email, Uri };
  Kind kind;
  std::string value;
};

std::string ia5_text(const ASN1_IA5STRING* s) {
  // The copy uses the stored length, so embedded NUL bytes are kept.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// nullopt for the kinds not shown; throws for an IP address that is neither
// 4 nor 16 bytes.
std::optional<AltName> _alt_name(const GENERAL_NAME* g) {
  switch (g->type) {
    case GEN_DNS: return AltName{AltName::Kind::Dns, ia5_text(g->d.dNSName)};
    case GEN_IPADD: {
      // ip_address_text is the DER reader's formatter. An empty result means the address is
      // neither 4 nor 16 bytes long.
      auto text = ip_address_text(der::Bytes(ASN1_STRING_get0_data(g->d.iPAddress),
                                             static_cast<size_t>(ASN1_STRING_length(g->d.iPAddress))));
      if (!text) throw std::runtime_error("invalid IP address length");
      return AltName{AltName::Kind::Ip, *text};
    }
    case GEN_EMAIL: return AltName{AltName::Kind::Email, ia5_text(g->d.rfc822Name)};
    case GEN_URI: return AltName{AltName::Kind::Uri, ia5_text(g->d.uniformResourceIdentifier)};
    default: return std::nullopt;
  }
}

void _add_alt_name(SubjectAltNames& names, const AltName& name) {
  switch (name.kind) {
    case AltName::Kind::Dns: names.dns.push_back(name.value); break;
    case AltName::Kind::Ip: names.ip.push_back(name.value); break;
    case AltName::Kind::Email: names.email.push_back(name.value); break;
    case AltName::Kind::Uri: names.uri.push_back(name.value); break;
  }
}

// The flags of a decoded Key Usage (libcrypto clears the padding bits).
std::vector<std::string> _parse_key_usage_flags(const ASN1_BIT_STRING* usage) {
  // An unused-bit count of 0 is passed to the DER reader's key_usage_names, which shares its flag
  // names.
  return key_usage_names(der::BitString{
      der::Bytes(ASN1_STRING_get0_data(usage), static_cast<size_t>(ASN1_STRING_length(usage))), 0});
}

struct ExtensionLines {
  // main holds the key-usage and extended-key-usage blocks, san the alternative-name block, and
  // other the textual OIDs of every other extension.
  std::vector<std::string> main, san, other;
  SubjectAltNames names;  // the alternative names by kind, for the registry
};

// "   DNSName: www.example.org", "   SAN Ip: 192.0.2.1", ...
std::string alt_name_line(const AltName& name) {
  switch (name.kind) {
    case AltName::Kind::Dns: return "   DNSName: " + name.value;
    case AltName::Kind::Ip: return "   SAN Ip: " + name.value;
    case AltName::Kind::Email: return "   SAN Email: " + name.value;
    case AltName::Kind::Uri: return "   SAN Uri: " + name.value;
  }
  // Reached only by a Kind value outside the four listed.
  return "";
}

ExtensionLines _csr_build_extensions(const Palette& c_colors, X509_REQ* req) {
  ExtensionLines r;
  // A fresh copy of the request's extension stack, freed at the end. It is null when there are
  // none, which gives a count of 0 and no loop.
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
    int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
    // Only the three displayed kinds are decoded. Each decoded value is freed inside its own
    // branch.
    void* decoded = nid == NID_key_usage || nid == NID_ext_key_usage || nid == NID_subject_alt_name
                        ? X509V3_EXT_d2i(ext)
                        : nullptr;
    if (nid == NID_key_usage && decoded) {
      auto* usage = static_cast<ASN1_BIT_STRING*>(decoded);
      auto names = _parse_key_usage_flags(usage);
      // The KeyUsage heading is printed only when at least one flag is set.
      if (!names.empty()) {
        r.main.push_back(c_colors.colored(c_colors.blue01, "KeyUsage:"));
        for (const auto& n : names) r.main.push_back("   " + n);
      }
      ASN1_BIT_STRING_free(usage);
    } else if (nid == NID_ext_key_usage && decoded) {
      auto* eku = static_cast<EXTENDED_KEY_USAGE*>(decoded);
      r.main.push_back(c_colors.colored(c_colors.blue01, "ExtendedKeyUsage:"));
      for (int k = 0; k < sk_ASN1_OBJECT_num(eku); ++k) {
        const ASN1_OBJECT* obj = sk_ASN1_OBJECT_value(eku, k);
        int pnid = OBJ_obj2nid(obj);
        std::string name;
        // Purposes libcrypto knows appear by short name. Unknown ones appear in dotted numeric
        // form, up to the buffer.
        if (pnid != NID_undef) {
          name = OBJ_nid2sn(pnid);
        } else {
          char buf[128];
          OBJ_obj2txt(buf, sizeof buf, obj, 1);
          name = buf;
        }
        r.main.push_back("   " + name);
      }
      EXTENDED_KEY_USAGE_free(eku);
    } else if (nid == NID_subject_alt_name && decoded) {
      auto* names = static_cast<GENERAL_NAMES*>(decoded);
      r.san.push_back(c_colors.colored(c_colors.blue01, "SubjectAlternativeName:"));
      // In the order of the extension; kinds the tool does not show are skipped.
      for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
        try {
          if (auto name = _alt_name(sk_GENERAL_NAME_value(names, k))) {
            r.san.push_back(alt_name_line(*name));
            _add_alt_name(r.names, *name);
          }
        } catch (const std::exception&) {
          // An address of the wrong length becomes a placeholder line, is not recorded in names,
          // and the remaining names are still read.
          r.san.push_back("   SAN Ip: <invalid address>");
        }
      }
      GENERAL_NAMES_free(names);
    } else {
      // Not displayed; an undecodable usage or name extension lands here too.
      char buf[128];
      // Flag 0 lets known OIDs appear by name and unknown ones in dotted form.
      OBJ_obj2txt(buf, sizeof buf, X509_EXTENSION_get_object(ext), 0);
      r.other.push_back(buf);
    }
  }
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  // Discards any errors left by decoders that failed, so they do not show up in later reasons.
  ERR_clear_error();
  return r;
}

std::vector<std::string> _csr_build_header(const Palette& c_colors, const std::string& filenameT,
                                           const std::optional<std::string>& label, int cert_count,
                                           const std::optional<std::string>& cn,
                                           const std::string& subject) {
  std::vector<std::string> lines;
  // A non-empty label gives a single numbered "Request" heading. Otherwise a blank line and an
  // Info line naming the file are printed.
  if (label && !label->empty()) {
    lines.push_back(c_colors.colored(c_colors.cyan01, "📄 Request " + std::to_string(cert_count) + ": " + *label));
  } else {
    lines.push_back("");
    lines.push_back(c_colors.colored(c_colors.cyan01,
                            "# Info     : File " + filenameT + " is a certificate request (CSR)"));
  }
  // A request without a CN shows "None".
  lines.push_back(c_colors.colored(c_colors.blue01, "Common Name: " + cn.value_or("None")));
  lines.push_back("Subject: " + subject);
  return lines;
}

}  // namespace

bool process_csr(AnalysisContext& _ctx, const std::string& filenameT, const std::string& /*ext*/,
                 const std::optional<std::string>& label, int cert_count) {
  // Steps run in order: read, decode, subject, key, signature, extensions, printing, registry,
  // weak-key check. A failure to read, decode or load the key prints one red error line and
  // returns false before anything is printed or registered.
  const Palette& c = _ctx.colors();
  std::string data;
  try {
    data = read_file_bytes(filenameT);
  } catch (const std::system_error& e) {
    _ctx.out() << c.colored(c.red04, "❌ Error: could not read " + filenameT + ": " + e.code().message())
          << "\n";
    return false;
  }

  // Empty holder, so the request is freed on every path once load_request succeeds.
  ReqPtr req(nullptr, X509_REQ_free);
  try {
    req = load_request(data);
  } catch (const std::exception& e) {
    _ctx.out() << c.colored(c.red04, "❌ Error: could not parse CSR " + filenameT + ": " + e.what()) << "\n";
    return false;
  }

  const X509_NAME* name = X509_REQ_get_subject_name(req.get());
  std::optional<std::string> cn = common_name(name);
  // Example: a subject rendered with "1.2.840.113549.1.9.1=a@b" is shown as "emailAddress=a@b".
  std::string subject = replace_all(name_text(name), EMAIL_OID_PREFIX, "emailAddress=");

  ParsedKey key;
  try {
    key = _parse_public_key(c, req.get());
  } catch (const std::exception& e) {
    _ctx.out() << c.colored(c.red04, std::string("❌ Error while loading the key: ") + e.what()) << "\n";
    return false;
  }
  // Computed before any output, so the header, key lines and signature line appear together.
  std::optional<std::string> signature_line = _verify_signature(c, req.get(), key.key);
  ExtensionLines ext_lines = _csr_build_extensions(c, req.get());

  std::ostream& o = _ctx.out();
  for (const auto& line : _csr_build_header(c, filenameT, label, cert_count, cn, subject)) o << line << "\n";
  for (const auto& line : key.lines) o << line << "\n";
  if (signature_line) o << *signature_line << "\n";
  for (const auto& line : ext_lines.main) o << line << "\n";
  for (const auto& line : ext_lines.san) o << line << "\n";
  // A blank line follows each request. The other extensions are collected but not printed.
  o << "\n";

  // The registry entry is named by a non-empty label, or else by the CN, which may be absent.
  std::optional<std::string> reg_label = label && !label->empty() ? label : cn;
  CertificateRegistryEntry entry;
  entry.label = reg_label;
  entry.subject = subject;
  entry.issuer = "(CSR — not yet signed)";
  entry.serial_number = "(pending)";
  entry.key_size = key.key_size;
  entry.key_algo = key.key_algo;
  entry.ca_flag = std::nullopt;
  // Named from the signature OID itself. For RSA-PSS this differs from the digest-based line
  // printed above.
  entry.signature_algorithm = signature_algorithm_name(X509_REQ_get_signature_nid(req.get()));
  entry.subject_alternative_name = ext_lines.names;
  // A request is always marked matched and typed "CSR".
  entry.matched = true;
  entry.type = "CSR";
  _ctx.cert_registry.push_back(std::move(entry));

  // A weak key adds both a diagnostic error and a regeneration action item with the same label and
  // the "(pending)" serial.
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

}  // namespace vantrel::reference
