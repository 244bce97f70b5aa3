/*
 * Turns one parsed certificate into a CertificateAssessment. assess_certificate builds the
 * metadata and the expiry verdict, then writes the text block into one string in three passes: the
 * header, the audit of fingerprints, signature, key and self-signed status, and the extensions.
 * Diagnostics are collected along the way. The audit pass returns its findings in an Audit value,
 * which assess_certificate copies into the result, adding the expiry message last. Filing the
 * diagnostics into the context, printing the block and registering the info are separate functions
 * the caller runs afterwards, and show_diagnostics_resume prints the collected warnings and
 * errors. Per-thread caches hold the local UTC offset and a digest context.
 */
#include "app/analysis/assess_cert.h"

#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/analysis/cert_info.h"
#include "app/analysis/checks.h"
#include "app/core/digests.h"

namespace vantrel {

namespace {

// Absent values print as "None" and booleans as "True"/"False" in the block.
std::string show_optional(const std::optional<std::string>& v) { return v ? *v : "None"; }
std::string show_bool(bool b) { return b ? "True" : "False"; }

// "2026-03-01 09:15:00+01:00": the instant shifted by the local UTC offset
// in force now, as the same offset is applied to both validity dates.
std::string local_time_text(int64_t utc, long offset) {
  // The offset is added to the UTC instant and the sum is formatted with gmtime_r, so the text
  // uses the given offset rather than whatever zone rule applies at that date.
  time_t shifted = static_cast<time_t>(utc + offset);
  struct tm tm {};
  gmtime_r(&shifted, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  // The sign is printed separately from the magnitude: an offset of -19800 gives a = 19800, hence
  // 5 hours, 30 minutes and the suffix "-05:30".
  long a = offset < 0 ? -offset : offset;
  char off[32];
  std::snprintf(off, sizeof(off), "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return std::string(buf) + off;
}

// The local offset at the clock's second, remembered by each thread for the
// next certificate read in the same second (the time zone look-up locks).
long local_utc_offset(const Clock& clock) {
  // Only the latest (second, offset) pair is kept per thread, so a different clock second always
  // triggers a fresh localtime_r.
  thread_local std::optional<std::pair<time_t, long>> last;
  time_t now = static_cast<time_t>(clock.now_seconds());
  if (last && last->first == now) return last->second;
  struct tm tm {};
  localtime_r(&now, &tm);
  last.emplace(now, tm.tm_gmtoff);
  return tm.tm_gmtoff;
}

// A null result here makes fingerprint return an empty string for that digest.
const EVP_MD* digest_named(const char* name) {
  // MD5 is shown for insecure signatures whatever the provider policy says.
  return fetched_digest(name, std::string_view(name) == "MD5" ? "-fips" : nullptr);
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Upper-case hex digest of the DER bytes, with one digest context reused
// by each thread for the whole run.
std::string fingerprint(const std::string& der, const char* name) {
  const EVP_MD* md = digest_named(name);
  // Created once per thread and reinitialised by EVP_DigestInit_ex2 on each call, so no digest
  // state carries over between certificates; MdCtxDeleter frees it when the thread ends.
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Any failure (no digest, no context, or a failing init, update or final) yields "", which
  // prints as an empty fingerprint.
  if (!md || !ctx || !EVP_DigestInit_ex2(ctx.get(), md, nullptr) ||
      !EVP_DigestUpdate(ctx.get(), der.data(), der.size()) || !EVP_DigestFinal_ex(ctx.get(), buf, &len))
    return "";
  static const char hex[] = "0123456789ABCDEF";
  // Two hex characters per digest byte, high nibble first: byte 0x3A becomes "3A", and a 20-byte
  // SHA1 digest gives 40 characters.
  std::string r(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    r[2 * i] = hex[buf[i] >> 4];
    r[2 * i + 1] = hex[buf[i] & 0xF];
  }
  return r;
}

// Appends one line of the certificate block.
void line(std::string& block, std::string_view text) {
  block += text;
  block += '\n';
}

// Findings of the audit pass: diagnostics in the order found, plus the hash verdict and the
// self-signed flag that assess_certificate copies into the assessment.
struct Audit {
  std::vector<Diagnostic> diagnostics;
  std::string hash_name, status;
  bool self_signed = false;
};

// Writes a blank line, a coloured title with the CN, an optional alias line, the DN fields, the
// serial, the validity and the expiry message computed by the caller. The alias line is labelled
// "Label" for .kdb files and "Alias" otherwise.
void _build_certificate_header(const AnalysisContext& _ctx, const ParsedCertificate& cert, const std::string& ext,
                               const std::optional<std::string>& alias, int cert_count, const CertificateInfo& info,
                               const std::string& expiration_message, std::string& block) {
  const Palette& c_colors = _ctx.colors();
  block += '\n';
  line(block, c_colors.colored(c_colors.blue01, "📄 Certificate " + std::to_string(cert_count) + ": CN=" +
                                                    show_optional(info.cn)));
  if (alias) {
    block += ext == ".kdb" ? "Label" : "Alias";
    block += "  : ";
    line(block, *alias);
  }
  block += "Subject: ";
  line(block, info.subject);
  block += "Issuer : ";
  line(block, info.issuer);
  block += "Serial : ";
  line(block, info.serial_number);
  // One offset serves both dates, so start and end are shown with the same suffix.
  long offset = local_utc_offset(_ctx.clock);
  block += "Validity: ";
  block += local_time_text(cert.not_before, offset);
  block += " -> ";
  line(block, local_time_text(cert.not_after, offset));
  line(block, expiration_message);
}

// A status that has an issue row (Unknown, Check, Insecure, Weak) replaces the usual fingerprint
// list, and only Insecure still prints MD5. Otherwise the fingerprint list grows with the hash;
// for example, SHA384 gives SHA1, SHA256 and SHA384. Each issue found here is both written into
// the block and recorded as a diagnostic.
Audit _audit_certificate(const AnalysisContext& _ctx, const ParsedCertificate& cert, const std::optional<std::string>& alias,
                         int cert_count, const CertificateInfo& info, std::string& block) {
  const Palette& c_colors = _ctx.colors();
  Audit a;
  const std::string alias_text = alias.value_or("");
  auto [hash_name, status] = check_cert_strength(cert.signature_hash_nid);
  a.hash_name = hash_name;
  a.status = status;
  line(block, c_colors.colored(c_colors.blue01, "Certificate fingerprints:"));
  std::string colour = c_colors.green01;
  std::string fingerprint_message;
  const std::string& der = cert.der;
  if (auto issue = _signature_issue(status, hash_name)) {
    // When no issue is found the colour stays green, but the signature line is then printed
    // uncoloured because fingerprint_message stays empty.
    colour = issue->severity == SEVERITY_ERROR ? c_colors.red04 : c_colors.yellow01;
    fingerprint_message = _format_issue(c_colors, issue->severity, _certificate_ref(cert_count, alias_text), issue->detail);
    if (status == "Insecure") {
      block += "   MD5    Fingerprint: ";
      line(block, fingerprint(der, "MD5"));
    }
    a.diagnostics.push_back({issue->severity, fingerprint_message});
  } else {
    std::vector<const char*> names;
    if (hash_name == "SHA224") names = {"SHA1", "SHA224"};
    else if (hash_name == "SHA384") names = {"SHA1", "SHA256", "SHA384"};
    else if (hash_name == "SHA512") names = {"SHA1", "SHA256", "SHA384", "SHA512"};
    else names = {"SHA1", "SHA256"};
    for (const char* n : names) {
      std::string padded(n);
      // Pads names to six characters so the "Fingerprint:" columns line up: "SHA1" becomes "SHA1
      // ".
      padded.resize(6, ' ');
      block += "   ";
      block += padded;
      block += " Fingerprint: ";
      line(block, fingerprint(der, n));
    }
  }
  block += "Version : V";
  // The stored version is zero-based, so 2 prints as V3.
  line(block, std::to_string(cert.version + 1));

  const std::string& sig = info.signature_algorithm;
  // The type comes from the signature name's prefix; any name that is neither ECDSA nor DSA-with
  // is shown as RSA.
  std::string type = sig.rfind("ecdsa", 0) == 0      ? "ECDSA"
                     : sig.rfind("dsa-with-", 0) == 0 ? "DSA (disabled)"
                                                      : "RSA";
  // For example, hash "SHA256" with an RSA signature gives "Signature Algorithm : SHA256withRSA".
  std::string sig_line = "Signature Algorithm : " + hash_name + "with" + type;
  line(block, fingerprint_message.empty() ? sig_line : c_colors.colored(colour, sig_line));

  std::string key_line = "Public Key Algorithm: " + std::to_string(info.key_size) + "-bit " + info.key_algo + " key";
  // Weak keys are checked first. RSA and EC keys that pass print plainly, and any other algorithm,
  // Ed25519 included, is marked disabled with an error.
  if (is_weak_key(info.key_size, info.key_algo)) {
    line(block, c_colors.colored(c_colors.red04, key_line));
    std::string m = _format_issue(c_colors, SEVERITY_ERROR, _certificate_ref(cert_count, alias_text),
                                  _weak_key_detail(info.key_size, info.key_algo));
    line(block, m);
    a.diagnostics.push_back({SEVERITY_ERROR, std::move(m)});
  } else if (info.key_algo == "RSA" || info.key_algo == "EC") {
    line(block, key_line);
  } else {
    line(block, c_colors.colored(c_colors.red04, key_line + " (disabled)"));
    std::string m = _format_issue(c_colors, SEVERITY_ERROR, "Certificate", _weak_key_detail(info.key_size, "DSA"));
    line(block, m);
    a.diagnostics.push_back({SEVERITY_ERROR, std::move(m)});
  }

  a.self_signed = is_self_signed(cert);
  // ca_flag is optional, and an absent flag is not true, so a self-signed certificate without an
  // explicit CA:True gets the error.
  if (info.ca_flag != true && a.self_signed) {
    std::string m = _format_issue(c_colors, SEVERITY_ERROR, _certificate_ref(cert_count, alias_text, info.serial_number),
                                  _self_signed_detail());
    line(block, m);
    a.diagnostics.push_back({SEVERITY_ERROR, std::move(m)});
  }
  return a;
}

// Key usage always prints, either as a list or as "*none". Extended key usage prints only when
// present, and SAN entries print grouped by type. Basic constraints print in full or show
// "*absent" in yellow, and the CA flag line closes the block.
void _build_certificate_extensions(const Palette& c_colors, const CertificateInfo& info, std::string& block) {
  auto items = [&block](std::string_view prefix, const std::vector<std::string>& values) {
    for (const auto& v : values) {
      block += prefix;
      line(block, v);
    }
  };
  if (!info.key_usage.empty()) {
    line(block, c_colors.colored(c_colors.blue01, "KeyUsage:"));
    items("   ", info.key_usage);
  } else {
    line(block, "Key Usage: *none");
  }
  if (!info.extended_key_usage.empty()) {
    line(block, c_colors.colored(c_colors.blue01, "ExtendedKeyUsages:"));
    items("   ", info.extended_key_usage);
  }
  const auto& san = info.subject_alternative_name;
  if (!san.empty()) {
    line(block, c_colors.colored(c_colors.blue01, "SubjectAlternativeName:"));
    items("   DNSName:", san.dns);
    items("   SAN Ip:", san.ip);
    items("   SAN Email:", san.email);
    items("   SAN Uri:", san.uri);
  }
  const auto& bc = info.basic_constraints;
  if (bc.present) {
    line(block, c_colors.colored(c_colors.blue01, "BasicConstraints:"));
    block += "   CA:";
    // The CA value can be missing even when the extension is present; it then shows as None.
    line(block, bc.ca ? show_bool(*bc.ca) : std::string("None"));
    if (bc.path_length) {
      block += "   PathLength:";
      line(block, std::to_string(*bc.path_length));
    }
  } else {
    line(block, c_colors.colored(c_colors.yellow01, "BasicConstraints: *absent"));
  }
  if (!info.ca_flag) line(block, c_colors.colored(c_colors.yellow01, "CA:None"));
  else line(block, *info.ca_flag ? "CA:True" : "CA:False");
}

bool contains_lower(const std::optional<std::string>& field, const std::string& pattern) {
  // An absent field matches only an empty pattern, so with a non-empty filter it never matches.
  if (!field) return pattern.empty();
  return lower_text(*field).find(pattern) != std::string::npos;
}

bool _certificate_matches_alias_filter(const AnalysisContext& _ctx, const CertificateInfo& info,
                                       const std::optional<std::string>& alias) {
  // No filter, or an empty one, keeps every certificate.
  if (!_ctx.alias_filter || _ctx.alias_filter->empty()) return true;
  // Case-insensitive for accented and other non-ASCII letters too.
  const std::string pattern = lower_text(*_ctx.alias_filter);
  // Both sides are lower-cased, so filter "Web" matches CN "web01". A substring of any one of
  // alias, CN, subject or issuer is enough.
  return contains_lower(alias, pattern) || contains_lower(info.cn, pattern) ||
         contains_lower(info.subject, pattern) || contains_lower(info.issuer, pattern);
}

}  // namespace

// Info is built first because the header and the audit read from it. The block is then written in
// header, audit, extensions order. Diagnostics end up ordered as the DSA-SHA256 error, then the
// audit findings, then the expiry message.
CertificateAssessment assess_certificate(const AnalysisContext& _ctx, ParsedCertificate&& cert, const std::string& ext,
                                         const std::optional<std::string>& alias, int cert_count) {
  const Palette& c_colors = _ctx.colors();
  CertificateAssessment r;
  r.info = certificate_info(std::move(cert), alias);
  const CertificateInfo& info = r.info;
  // Expiry is measured from the clock's current second unless the context's reference date
  // overrides it.
  r.expiry = difference_between_dates(c_colors, _ctx.clock.now_seconds(), cert.not_after, "Serial",
                                      alias.value_or(""), info.serial_number, cert_count, _ctx.reference_date);
  if (info.signature_algorithm == "dsa-with-sha256")
    r.diagnostics.push_back(
        {SEVERITY_ERROR, _format_issue(c_colors, SEVERITY_ERROR, "Certificate", MSG_DSA_SHA256_DETAIL)});
  r.block.reserve(1024);
  _build_certificate_header(_ctx, cert, ext, alias, cert_count, info, r.expiry.message, r.block);
  Audit audit = _audit_certificate(_ctx, cert, alias, cert_count, info, r.block);
  _build_certificate_extensions(c_colors, info, r.block);
  for (auto& d : audit.diagnostics) r.diagnostics.push_back(std::move(d));
  if (!r.expiry.message.empty()) r.diagnostics.push_back({r.expiry.severity, r.expiry.message});
  r.hash_name = std::move(audit.hash_name);
  r.signature_status = std::move(audit.status);
  r.self_signed = audit.self_signed;
  r.matched = _certificate_matches_alias_filter(_ctx, info, alias);
  return r;
}

// Severities other than ERROR and WARNING are dropped. Texts are moved out, leaving the vector's
// strings empty.
void _file_diagnostics(AnalysisContext& _ctx, std::vector<Diagnostic>&& diagnostics) {
  for (auto& d : diagnostics) {
    if (d.severity == SEVERITY_ERROR) _ctx.diag_errors.push_back(std::move(d.text));
    else if (d.severity == SEVERITY_WARNING) _ctx.diag_warnings.push_back(std::move(d.text));
  }
}

void _print_certificate(const AnalysisContext& _ctx, const std::string& block) {
  // The end-colour code goes first so that any colour left open by earlier output is reset before
  // the block.
  _ctx.out() << _ctx.colors().endcolor << block;
}

void _register_certificate(AnalysisContext& _ctx, CertificateInfo&& info, bool matched, bool self_signed) {
  _ctx.cert_registry.push_back(std::move(info).to_registry_entry(matched, self_signed));
}

// Prints nothing when both lists are empty. Otherwise it prints a coloured rule, then warnings
// before errors; each non-empty section is headed with its count, such as "Summary 1 warning:".
void show_diagnostics_resume(const AnalysisContext& _ctx) {
  if (_ctx.diag_warnings.empty() && _ctx.diag_errors.empty()) return;
  const Palette& c_colors = _ctx.colors();
  std::string s = "\n";
  s += c_colors.colored(c_colors.blue01, "#" + std::string(SEP_WIDTH, '=') + "#");
  s += '\n';
  auto section = [&s, &c_colors](const std::vector<std::string>& items, const std::string& colour, const char* noun) {
    if (items.empty()) return;
    long n = static_cast<long>(items.size());
    s += c_colors.colored(colour, "Summary " + std::to_string(n) + " " + _plural(n, noun) + ":");
    s += '\n';
    for (const auto& item : items) {
      s += "  ";
      s += item;
      s += '\n';
    }
    s += '\n';
  };
  section(_ctx.diag_warnings, c_colors.yellow01, "warning");
  section(_ctx.diag_errors, c_colors.red01, "error");
  _ctx.out() << s;
}

}  // namespace vantrel
