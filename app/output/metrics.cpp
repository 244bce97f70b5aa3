/*
 * Builds Prometheus text-format gauges for one run. RunMetrics::add_file is called per analysed
 * file and appends sample lines to the per-family buffers in samples_, using seen_ to drop a file
 * or entry label set already added. text then emits the three run-level gauges, followed by each
 * non-empty family with its HELP and TYPE header, in Family order. Label values pass through
 * append_escaped, which escapes backslash, quote and line feed and writes U+FFFD for invalid
 * UTF-8.
 */
#include "app/output/metrics.h"

#include <charconv>

#include "app/analysis/cert_info.h"
#include "app/analysis/checks.h"

namespace vantrel {

namespace {

// The families filled file by file, in the order they are written.
enum Family : size_t {
  // kFamilyCount sizes both kFamilies and samples_, and entries are looked up by these values.
  kFileReadable,
  kFileCertificates,
  kFileRequests,
  kFileWarnings,
  kFileErrors,
  kFileActions,
  kCertNotBefore,
  kCertNotAfter,
  kCertKeyBits,
  kCertWeakKey,
  kCertSelfSigned,
  kRequestKeyBits,
  kRequestWeakKey,
  kFamilyCount
};

struct FamilyText {
  std::string_view name;
  std::string_view help;
};

// Entries must stay in the same order as Family, since kFamilies[f] is indexed by the enum value.
constexpr FamilyText kFamilies[kFamilyCount] = {
    {"vantrel_file_readable",
     "Whether the file's contents could be read (0: unreadable file, container that does not parse, keystore "
     "tool that refused the password or failed)."},
    {"vantrel_file_certificates", "Certificates analysed in the file."},
    {"vantrel_file_requests", "Certificate signing requests analysed in the file."},
    {"vantrel_file_warnings", "Warnings found in the file."},
    {"vantrel_file_errors", "Errors found in the file."},
    {"vantrel_file_actions", "Remediation actions proposed for the file."},
    {"vantrel_certificate_not_before_timestamp_seconds",
     "Start of the certificate's validity, seconds since the epoch."},
    {"vantrel_certificate_not_after_timestamp_seconds", "End of the certificate's validity, seconds since the epoch."},
    {"vantrel_certificate_key_bits", "Size of the certificate's public key in bits (0 when not measurable)."},
    {"vantrel_certificate_weak_key", "Whether the certificate's public key is weak."},
    {"vantrel_certificate_self_signed", "Whether the certificate verifies with its own public key."},
    {"vantrel_request_key_bits", "Size of the signing request's public key in bits (0 when not measurable)."},
    {"vantrel_request_weak_key", "Whether the signing request's public key is weak."},
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence starting at i (no overlong forms,
// no surrogates, at most U+10FFFF), or 0 when there is none.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  // Callers pass i < s.size().
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0, C1 and F5 to FF are rejected. The narrowed second-byte range rules out
  // overlong, surrogate and too-large forms, e.g. E0 needs A0 to BF and ED needs 80 to 9F.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return 0;
  // A sequence truncated by the end of the value is invalid.
  if (i + len > s.size()) return 0;
  const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (c1 < lo || c1 > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    const unsigned char ck = static_cast<unsigned char>(s[i + k]);
    if (ck < 0x80 || ck > 0xBF) return 0;
  }
  return len;
}

// Other ASCII bytes, including control bytes, are copied as they are. A bad byte becomes U+FFFD
// and skips only itself, so C3 41 gives U+FFFD then A.
void append_escaped(std::string& out, std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == '\\') out += "\\\\";
      else if (c == '"') out += "\\\"";
      else if (c == '\n') out += "\\n";
      else out += c;
      ++i;
    } else if (size_t len = utf8_sequence_length(value, i)) {
      out.append(value.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
}

// Appends name="value" to a label set being built ("{a="x",b="y"" so far).
void add_label(std::string& labels, std::string_view name, std::string_view value) {
  // The first label opens the brace; the caller adds the closing brace once the set is complete.
  labels += labels.empty() ? '{' : ',';
  labels += name;
  labels += "=\"";
  append_escaped(labels, value);
  labels += '"';
}

void append_int(std::string& out, int64_t v) {
  // 24 bytes hold any int64_t, which needs at most 20 characters with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Microseconds as seconds with six decimals.
void append_seconds(std::string& out, int64_t us) {
  // Writes the sign, then the magnitude, so -1500000 gives -1.500000.
  if (us < 0) {
    out += '-';
    us = -us;
  }
  append_int(out, us / 1000000);
  char frac[8];
  int64_t rest = us % 1000000;
  // Fills the six digits from the right with leading zeros, e.g. 1000042 gives 1.000042.
  for (int k = 5; k >= 0; --k, rest /= 10) frac[k] = static_cast<char>('0' + rest % 10);
  out += '.';
  out.append(frac, 6);
}

void add_sample(std::string& samples, std::string_view name, const std::string& labels, int64_t value) {
  samples += name;
  samples += labels;
  samples += ' ';
  append_int(samples, value);
  samples += '\n';
}

void add_header(std::string& out, std::string_view name, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

}  // namespace

// Public form of append_escaped that returns a new string.
std::string escape_label_value(std::string_view value) {
  std::string out;
  append_escaped(out, value);
  return out;
}

// One empty buffer per family.
RunMetrics::RunMetrics() : samples_(kFamilyCount) {}

void RunMetrics::add_file(const FileAnalysisStats& stats, const std::vector<CertificateRegistryEntry>& entries,
                          const MetricsSource& source) {
  std::string file_labels;
  add_label(file_labels, "file", source.file);
  if (!source.host.empty()) add_label(file_labels, "host", source.host);
  // The F prefix keeps file keys apart from the C and R entry keys in the same set. A repeated
  // file and host pair adds nothing, not even file-level samples.
  if (!seen_.insert("F" + file_labels).second) return;

  auto sample = [this](Family f, const std::string& labels, int64_t value) {
    add_sample(samples_[f], kFamilies[f].name, labels, value);
  };
  int64_t certificates = 0, requests = 0;
  std::string labels;
  for (const auto& e : entries) {
    // Signing-request label sets carry no issuer_cn or serial.
    const bool request = e.type == "CSR";
    labels = file_labels;
    add_label(labels, "alias", e.label.value_or(""));
    add_label(labels, "subject_cn", _parse_dn_field("CN", e.subject));
    if (!request) {
      add_label(labels, "issuer_cn", _parse_dn_field("CN", e.issuer));
      add_label(labels, "serial", e.serial_number);
    }
    add_label(labels, "key_type", e.key_algo);
    labels += '}';
    // Counting happens before the duplicate check, so the file totals include duplicate entries
    // while their samples appear only once.
    ++(request ? requests : certificates);
    // The C or R prefix keeps a certificate and a request with equal labels from suppressing each
    // other.
    if (!seen_.insert((request ? "R" : "C") + labels).second) continue;
    const bool weak = is_weak_key(e.key_size, e.key_algo);
    if (request) {
      sample(kRequestKeyBits, labels, e.key_size);
      // The bool is written as 0 or 1.
      sample(kRequestWeakKey, labels, weak);
      continue;
    }
    // Validity samples appear only when the date is known.
    if (e.not_before) sample(kCertNotBefore, labels, *e.not_before);
    if (e.not_after) sample(kCertNotAfter, labels, *e.not_after);
    sample(kCertKeyBits, labels, e.key_size);
    sample(kCertWeakKey, labels, weak);
    sample(kCertSelfSigned, labels, e.self_signed);
  }

  // The file set is closed only now, because each entry's labels were built by extending the
  // still-open file set.
  file_labels += '}';
  sample(kFileReadable, file_labels, stats.readable);
  sample(kFileCertificates, file_labels, certificates);
  sample(kFileRequests, file_labels, requests);
  sample(kFileWarnings, file_labels, stats.warnings);
  sample(kFileErrors, file_labels, stats.errors);
  sample(kFileActions, file_labels, stats.actions);
}

// The reserve estimate is 1024 bytes for the run gauges, plus each buffer, plus 256 per family for
// its header. The run gauges are written even when no file was added.
std::string RunMetrics::text(const RunOutcome& run) const {
  size_t size = 1024;
  for (const auto& s : samples_) size += s.size() + 256;
  std::string out;
  out.reserve(size);

  add_header(out, "vantrel_run_start_timestamp_seconds", "Start of the run, seconds since the epoch.");
  out += "vantrel_run_start_timestamp_seconds ";
  append_seconds(out, run.start_us);
  out += '\n';
  add_header(out, "vantrel_run_duration_seconds", "Duration of the run in seconds.");
  out += "vantrel_run_duration_seconds ";
  append_seconds(out, run.duration_us);
  out += '\n';
  add_header(out, "vantrel_run_exit_status",
             "Exit status of the run (0 success, 1 input error, 3 warnings and 4 errors with --fail-on, "
             "127 tool missing, 130 interrupted).");
  out += "vantrel_run_exit_status ";
  append_int(out, run.exit_status);
  out += '\n';

  // A family with no samples gets no HELP or TYPE header.
  for (size_t f = 0; f < kFamilyCount; ++f) {
    if (samples_[f].empty()) continue;
    add_header(out, kFamilies[f].name, kFamilies[f].help);
    out += samples_[f];
  }
  return out;
}

}  // namespace vantrel
