#include "app/formats/cert_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "app/analysis/checks.h"
#include "app/core/in_order.h"
#include "app/core/interrupt.h"
#include "app/core/openssl_util.h"
#include "app/formats/pem.h"
#include "app/core/paths.h"
#include "app/core/progress.h"
#include "app/formats/cert_pipeline.h"

namespace vantrel {

namespace {

constexpr size_t _PEM_PROBE_SIZE = 4096;
constexpr std::string_view _PEM_MARKERS[] = {
    "-----BEGIN CERTIFICATE-----",         "-----BEGIN X509 CERTIFICATE-----",
    "-----BEGIN NEW CERTIFICATE REQUEST-----", "-----BEGIN CERTIFICATE REQUEST-----",
    "-----BEGIN RSA PRIVATE KEY-----",     "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN PUBLIC KEY-----",          "-----BEGIN PKCS7-----"};
constexpr std::string_view CERT_BEGIN = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view CERT_END = "-----END CERTIFICATE-----";
constexpr std::string_view RSA_KEY_BEGIN = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view RSA_KEY_END = "-----END RSA PRIVATE KEY-----";

// Strict UTF-8 check (no overlong forms, no surrogates, max U+10FFFF).
bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return false;
    if (i + len > n) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      unsigned char ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// Splits data at every occurrence of sep (the separator is dropped).
std::vector<std::string_view> split_at(std::string_view data, std::string_view sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t pos = data.find(sep, start);
    if (pos == std::string_view::npos) {
      pieces.push_back(data.substr(start));
      return pieces;
    }
    pieces.push_back(data.substr(start, pos - start));
    start = pos + sep.size();
  }
}

der::Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

size_t count_blocks(std::string_view data, std::string_view end_marker, std::string_view begin_marker) {
  size_t n = 0;
  for (auto piece : split_at(data, end_marker))
    if (piece.find(begin_marker) != std::string_view::npos) ++n;
  return n;
}

// The legacy "X509 CERTIFICATE" label reads like "CERTIFICATE": the blocks
// are split on one pair of markers.
void normalise_legacy_labels(std::string& data) {
  constexpr std::pair<std::string_view, std::string_view> kLegacy[] = {
      {"-----BEGIN X509 CERTIFICATE-----", CERT_BEGIN}, {"-----END X509 CERTIFICATE-----", CERT_END}};
  for (const auto& [old_label, label] : kLegacy)
    for (size_t pos = data.find(old_label); pos != std::string::npos; pos = data.find(old_label, pos + label.size()))
      data.replace(pos, old_label.size(), label);
}

std::string read_error_line(const Palette& c_colors, const std::string& filename, const std::system_error& e) {
  return c_colors.colored(c_colors.red04, "❌ Error: could not read " + filename + ": " + e.code().message());
}


constexpr uint8_t kOidSignedData[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};

// The certificates of a regular signed-data bundle (DER, definite lengths,
// no CRLs, no signers: what certificate bundles are), walked with the DER
// reader; false for anything else, or when a certificate's encoding is
// refused (libcrypto's reader then refuses the whole file). Each certificate
// is read here for that check, and again when it is analysed, so that a
// large bundle is never held in memory read.
bool walk_signed_data(der::Bytes input, std::vector<std::string_view>& certs) {
  using der::Reader;
  constexpr auto lenient = der::Mode::Lenient;
  Reader top(input, lenient);
  auto info = top.next();
  if (!info || !info->is_universal(der::tag::Sequence)) return false;
  Reader ci(info->contents, lenient);
  auto type = ci.next();
  auto wrapper = ci.next();
  if (!type || !type->is_universal(der::tag::Oid) || type->contents.size() != sizeof kOidSignedData ||
      std::memcmp(type->contents.data(), kOidSignedData, sizeof kOidSignedData) != 0 || !wrapper ||
      !wrapper->is(der::kContext, 0) || !ci.at_end())
    return false;
  Reader w(wrapper->contents, lenient);
  auto signed_data = w.next();
  if (!signed_data || !signed_data->is_universal(der::tag::Sequence) || !w.at_end()) return false;
  Reader sd(signed_data->contents, lenient);
  auto version = sd.next();
  auto digests = sd.next();
  auto content = sd.next();
  if (!version || !der::read_integer_bytes(*version) || !digests || !digests->is_universal(der::tag::Set) ||
      !content || !content->is_universal(der::tag::Sequence))
    return false;
  // Digest algorithms: OID and optional parameters each.
  Reader algs(digests->contents, lenient);
  while (auto alg = algs.next()) {
    Reader a(alg->contents, lenient);
    auto oid = a.next();
    if (!alg->is_universal(der::tag::Sequence) || !oid || !der::read_oid(*oid)) return false;
    if (!a.at_end() && (!a.next() || !a.at_end())) return false;
  }
  if (algs.error()) return false;
  // The content: a bare type, as bundles carry it.
  Reader c(content->contents, lenient);
  auto content_type = c.next();
  if (!content_type || !der::read_oid(*content_type) || !c.at_end()) return false;
  auto next = sd.next();
  if (next && next->is(der::kContext, 0) && next->constructed) {
    Reader list(next->contents, lenient);
    while (auto cert = list.next())
      certs.emplace_back(reinterpret_cast<const char*>(cert->whole.data()), cert->whole.size());
    if (list.error()) return false;
    // Each certificate read on two threads, only to know that none is refused.
    bool refused = false;
    for_each_in_order<bool>(
        certs.size(),
        [&](size_t i) {
          CertificateRead read = read_certificate(bytes_of(certs[i]), true);
          return !read && read.structural;
        },
        [&](size_t, Outcome<bool>&& outcome) { refused = outcome.take() || refused; });
    if (refused) return false;
    next = sd.next();
  }
  // CRLs and signers are left to libcrypto's reader.
  return next && next->is_universal(der::tag::Set) && next->contents.empty() && sd.at_end() && top.at_end();
}

// The DER certificates of a bundle, as views into the file's bytes, into
// its decoded PEM body or into copies made by libcrypto's reader.
struct BundleCertificates {
  std::string decoded;
  std::vector<std::string> copies;
  std::vector<std::string_view> der;
};

// The certificates of a PKCS#7 file, PEM or DER; false with the reason when
// it is not a signed-data structure.
bool read_p7b_certificates(const std::string& data, BundleCertificates& certs, std::string& reason) {
  const bool pem = _detect_pem_or_der(data) == "pem";
  if (pem) {
    PemBody body = decode_pem(data, "PKCS7");
    certs.decoded = std::move(body.bytes);
    if (body.ok && walk_signed_data(bytes_of(certs.decoded), certs.der)) return true;
  } else if (walk_signed_data(bytes_of(data), certs.der)) {
    return true;
  }
  certs.der.clear();
  ERR_clear_error();
  PKCS7* p7 = nullptr;
  if (pem) {
    BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    p7 = bio ? PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  } else {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(data.size()));
  }
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> holder(p7, PKCS7_free);
  if (!p7 || (!PKCS7_type_is_signed(p7) && !PKCS7_type_is_signedAndEnveloped(p7))) {
    reason = p7 ? "not a PKCS#7 signed-data structure" : openssl_error_text("invalid PKCS#7 structure");
    return false;
  }
  STACK_OF(X509)* list = nullptr;
  if (PKCS7_type_is_signed(p7) && p7->d.sign) list = p7->d.sign->cert;
  else if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped)
    list = p7->d.signed_and_enveloped->cert;
  for (int i = 0; list && i < sk_X509_num(list); ++i) {
    unsigned char* der = nullptr;
    int len = i2d_X509(sk_X509_value(list, i), &der);
    certs.copies.emplace_back(len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)) : std::string());
    OPENSSL_free(der);
  }
  for (const auto& copy : certs.copies) certs.der.emplace_back(copy);
  return true;
}

}  // namespace

// Parses the certificate block of a piece; the text before its BEGIN line
// is skipped here so that nothing but the certificate is ever decoded.
ParsedCertificate load_pem_certificate(std::string_view piece) {
  size_t begin = piece.find(CERT_BEGIN);
  if (begin == std::string_view::npos) throw std::runtime_error("no certificate block");
  std::string block(piece.substr(begin));
  block += CERT_END;
  block += '\n';
  PemBody body = decode_pem(block, "CERTIFICATE");
  if (!body.ok) throw std::runtime_error(body.error);
  CertificateRead read = read_certificate(bytes_of(body.bytes), false);
  // A block whose bytes are not a certificate at all is a fault of the
  // PEM layer's decoding step, worded as it always was.
  if (!read) throw std::runtime_error(read.structural ? "ASN1 lib" : read.error);
  return std::move(*read.certificate);
}

ParsedCertificate load_der_certificate(std::string_view data) {
  CertificateRead read = read_certificate(bytes_of(data), true);
  if (!read) throw std::runtime_error(read.error);
  return std::move(*read.certificate);
}

std::string _detect_pem_or_der(std::string_view data) {
  std::string_view probe = data.substr(0, std::min(data.size(), _PEM_PROBE_SIZE));
  for (auto marker : _PEM_MARKERS)
    if (probe.find(marker) != std::string_view::npos) return "pem";
  if (!data.empty() && static_cast<unsigned char>(data[0]) == 0x30) return "der";
  return is_valid_utf8(probe) ? "pem" : "der";
}

void process_pem(AnalysisContext& _ctx, const std::string& filename, const std::string& ext) {
  const Palette& c_colors = _ctx.colors();
  std::ostream& out = _ctx.out();
  std::string data;
  try {
    data = read_file_bytes(filename);
  } catch (const std::system_error& e) {
    out << read_error_line(c_colors, filename, e) << "\n\n";
    _ctx.file_readable = false;
    return;
  }
  std::string encoding = _detect_pem_or_der(data);
  if (_ctx.show_cmd) {
    out << c_colors.colored(c_colors.yellow01,
                     "commande: " + std::string(encoding == "der"
                                                    ? "x509.load_der_x509_certificate(data)"
                                                    : "x509.load_pem_x509_certificate(block)"))
          << "\n\n";
  }
  out << "\n"
        << c_colors.colored(c_colors.blue01, " === Certificate format " + ext + " (" +
                                        (encoding == "der" ? "DER" : "PEM") + ") in " + filename +
                                        " === ")
        << "\n";

  int cert_count = 0;
  size_t key_count = 0;
  if (encoding == "der") {
    cert_count = 1;
    if (!analyse_certificate(_ctx, [&] { return load_der_certificate(data); }, ext, std::nullopt, 1,
                             "DER certificate in " + filename, "\n\n"))
      return;
    out << "\n";
  } else {
    normalise_legacy_labels(data);
    std::string_view view(data);
    std::vector<std::string_view> blocks;
    for (auto piece : split_at(view, CERT_END))
      if (piece.find(CERT_BEGIN) != std::string_view::npos) blocks.push_back(piece);
    const int total = static_cast<int>(blocks.size());
    _ctx.cert_registry.reserve(_ctx.cert_registry.size() + blocks.size());
    auto alias_of = [&](size_t i) -> std::optional<std::string> {
      if (ext == ".pem") return "alias_" + std::to_string(i + 1);
      return std::nullopt;
    };
    // Blocks are read and judged ahead on two threads; their results are
    // filed and printed here in the file's order.
    for_each_in_order<CertificateAssessment>(
        blocks.size(),
        [&](size_t i) {
          return assess_certificate(_ctx, load_pem_certificate(blocks[i]), ext, alias_of(i), static_cast<int>(i + 1));
        },
        [&](size_t i, Outcome<CertificateAssessment>&& assessed) {
          check_interrupted();
          ++cert_count;
          _quiet_progress(_ctx, cert_count, total, filename);
          analyse_assessed(_ctx, [&] { return assessed.take(); }, alias_of(i),
                           "PEM block " + std::to_string(cert_count) + " in " + filename);
        });
    key_count = count_blocks(view, RSA_KEY_END, RSA_KEY_BEGIN);
    if (key_count != 0) {
      out << c_colors.colored(c_colors.yellow01, "⚠  " + std::to_string(key_count) +
                                              " RSA private key block(s) detected in " + filename +
                                              " — content not displayed.")
            << "\n\n";
    }
  }

  std::string certs = std::to_string(cert_count) + " " + _plural(cert_count, "certificate");
  std::string keys = std::to_string(key_count) + " " + _plural(static_cast<long>(key_count), "key");
  std::string summary;
  if (cert_count == 0 && key_count == 0)
    summary = " No certificate RSA and Key RSA in file " + filename + " !";
  else if (cert_count != 0 && key_count != 0)
    summary = certs + " and " + keys + " RSA in file " + filename + " !";
  else if (cert_count != 0)
    summary = certs + " in file " + filename + " !";
  else
    summary = keys + " RSA in file " + filename + " !";
  out << c_colors.colored(c_colors.yellow01, summary) << "\n\n";
}

void process_p7b(AnalysisContext& _ctx, const std::string& filename, const std::string& ext) {
  const Palette& c_colors = _ctx.colors();
  std::ostream& out = _ctx.out();
  out << "\n" << c_colors.colored(c_colors.blue01, " === Certificate format " + ext + " in " + filename + " === ") << "\n";
  std::string data;
  try {
    data = read_file_bytes(filename);
  } catch (const std::system_error& e) {
    out << read_error_line(c_colors, filename, e) << "\n";
    _ctx.file_readable = false;
    return;
  }
  BundleCertificates bundle;
  std::string reason;
  if (!read_p7b_certificates(data, bundle, reason)) {
    out << c_colors.colored(c_colors.red04, "❌ Error: could not parse PKCS#7 file " + filename + ": " + reason)
          << "\n";
    _ctx.file_readable = false;
    return;
  }
  const std::vector<std::string_view>& certs = bundle.der;
  out << "Number of certificates found : " << certs.size() << "\n\n";
  _ctx.cert_registry.reserve(_ctx.cert_registry.size() + certs.size());
  int cert_count = 0;
  for_each_in_order<CertificateAssessment>(
      certs.size(),
      [&](size_t i) {
        return assess_certificate(_ctx, load_der_certificate(certs[i]), ext, std::nullopt, static_cast<int>(i + 1));
      },
      [&](size_t, Outcome<CertificateAssessment>&& assessed) {
        check_interrupted();
        ++cert_count;
        // A certificate the analysis refuses (a malformed extension, say) is
        // reported like a bad PEM block and the bundle goes on.
        analyse_assessed(_ctx, [&] { return assessed.take(); }, std::nullopt,
                         "certificate " + std::to_string(cert_count) + " in " + filename);
      });
  if (cert_count != 0) {
    out << "\n"
          << c_colors.colored(c_colors.blue01, "Total " + std::to_string(cert_count) + " " +
                                          _plural(cert_count, "certificate") + " in file " +
                                          filename + ".")
          << "\n";
  }
}

void process_cer_for_kdb(AnalysisContext& _ctx, const std::string& filenameT, const std::string& ext,
                         const std::string& label, int cert_count) {
  std::string data;
  try {
    data = read_file_bytes(filenameT);
  } catch (const std::system_error& e) {
    _ctx.out() << read_error_line(_ctx.colors(), filenameT, e) << "\n";
    return;
  }
  if (_detect_pem_or_der(data) == "der") {
    analyse_certificate(_ctx, [&] { return load_der_certificate(data); }, ext, label, cert_count,
                        "DER certificate in " + filenameT);
    return;
  }
  normalise_legacy_labels(data);
  for (auto piece : split_at(data, CERT_END)) {
    if (piece.find(CERT_BEGIN) == std::string_view::npos) continue;
    analyse_certificate(_ctx, [&] { return load_pem_certificate(piece); }, ext, label, cert_count,
                        "PEM certificate in " + filenameT);
  }
}

}  // namespace vantrel
