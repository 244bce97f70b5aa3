// Verdicts on a certificate (signature hash, key size, expiry) and the
// wording of the diagnostics built from them.
#include "app/analysis/checks.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <array>
#include <stdexcept>

#include "app/analysis/cert_info.h"
#include "app/core/clock.h"
#include "app/core/console.h"
#include "app/core/records.h"

namespace vantrel {
namespace {

constexpr int64_t _SECS_PER_DAY = 86400;
constexpr int64_t _SECS_PER_HOUR = 3600;
constexpr int64_t _SECS_PER_MIN = 60;

// Earliest and latest instants a calendar date-time can hold (years 1..9999).
constexpr int64_t kMinInstant = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kMaxInstant = 253402300799;  // 9999-12-31T23:59:59Z

struct SignatureRow {
  const char* status;
  const char* severity;
  const char* detail;
  const char* action;
};

// Rows are keyed by the status strings check_cert_strength returns. "OK" has no row and so yields
// no issue. Each text's {hash_name} is filled in at use.
constexpr std::array<SignatureRow, 4> kSignatureRows{{
    {"Unknown", "ERROR", "uses the {hash_name} signature algorithm, which is unknown.",
     "{hash_name} signature algorithm — unknown"},
    {"Check", "ERROR",
     "uses the {hash_name} signature algorithm, which requires manual verification for this environment.",
     "{hash_name} signature algorithm — manual verification required"},
    {"Insecure", "ERROR", "uses the {hash_name} signature algorithm, which is insecure and banned for PKI usage.",
     "{hash_name} signature algorithm — insecure"},
    {"Weak", "WARNING",
     "uses the {hash_name}withRSA signature algorithm, which is considered a security risk and will be disabled in "
     "a future update.",
     "{hash_name}withRSA — deprecated, will be disabled"},
}};

// Exact, linear lookup; nullptr for OK or any unlisted status.
const SignatureRow* signature_row(const std::string& status) {
  for (const auto& row : kSignatureRows)
    if (status == row.status) return &row;
  return nullptr;
}

// Replaces every "{name}" in text by value.
std::string fill_placeholder(std::string_view text, std::string_view name, const std::string& value) {
  std::string key;
  key.reserve(name.size() + 2);
  key += '{';
  key += name;
  key += '}';
  std::string out;
  out.reserve(text.size() + value.size());
  size_t from = 0;
  // Searching continues in the original text, so a value that itself contains the key is not
  // replaced again. For example, "uses {hash_name}." with "MD5" gives "uses MD5.".
  for (size_t pos = text.find(key); pos != std::string_view::npos; pos = text.find(key, from)) {
    out.append(text.substr(from, pos - from));
    out += value;
    from = pos + key.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

struct Classification {
  const char* icon;
  const char* label;
  const std::string* colour;
};

// Days are signed, so every expired certificate also lands in the Error row.
Classification _classify(const Palette& c_colors, long days) {
  if (days <= 8) return {"❌", "Error", &c_colors.red04};  // thresholds 0, 3 and 8 share this row
  if (days <= 30) return {"⚠️", "Warning", &c_colors.yellow01};
  return {"✅", "Great", &c_colors.green01};
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max_digits ASCII digits at s[pos]; advances pos.
bool read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits, int& value) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && is_digit(s[pos]) && pos - start < max_digits) value = value * 10 + (s[pos++] - '0');
  return pos - start >= min_digits;
}

// YYYY-MM-DD with one- or two-digit month and day, a real calendar date.
std::optional<int64_t> parse_calendar_date(std::string_view s) {
  size_t pos = 0;
  int y = 0, m = 0, d = 0;
  // The year needs exactly four digits, and the text must end right after the day; any trailing
  // text fails.
  if (!read_number(s, pos, 4, 4, y) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!read_number(s, pos, 1, 2, m) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!read_number(s, pos, 1, 2, d) || pos != s.size()) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  if (d > kDays[m - 1] + (m == 2 && is_leap(y) ? 1 : 0)) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * _SECS_PER_DAY;
}

// +N / -N days from now, or nullopt when the text has another shape. Throws
// when the shape is right but the result leaves the representable years.
std::optional<int64_t> parse_relative_days(std::string_view s, int64_t now, bool& out_of_range) {
  out_of_range = false;
  if (s.size() < 2 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  int64_t days = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    // Once days reaches the cap it stops accumulating, which keeps days * 86400 from overflowing
    // while the rest of the text is still checked to be digits.
    if (days < 10'000'000) days = days * 10 + (s[i] - '0');
    else out_of_range = true;  // far beyond any representable date; keep scanning the shape
  }
  // For example, "+180" gives now plus 180 * 86400 seconds, and "-30" goes back 30 days.
  int64_t result = now + (s[0] == '+' ? days : -days) * _SECS_PER_DAY;
  if (result < kMinInstant || result > kMaxInstant) out_of_range = true;
  return result;
}

}  // namespace

// Classifies by the digest's OpenSSL short name, lower-cased. An md5 prefix is Insecure, sha1 is
// Weak, and sha2, sha3 and sha512 are OK, with the name returned upper-cased. Anything else is
// Check and keeps the lower-case name. NID_undef, or a NID with no short name, gives "Unknown" for
// both parts.
std::pair<std::string, std::string> check_cert_strength(int mdnid) {
  if (mdnid == NID_undef) return {"Unknown", "Unknown"};
  const char* sn = OBJ_nid2sn(mdnid);
  if (!sn) return {"Unknown", "Unknown"};
  std::string name = ascii_lower(sn);
  if (starts_with(name, "md5")) return {ascii_upper(name), "Insecure"};
  if (starts_with(name, "sha1")) return {ascii_upper(name), "Weak"};
  if (starts_with(name, "sha2") || starts_with(name, "sha3") || starts_with(name, "sha512"))
    return {ascii_upper(name), "OK"};
  return {name, "Check"};
}

// Only statuses that have a row produce an issue; OK gives nullopt.
std::optional<SignatureIssue> _signature_issue(const std::string& status, const std::string& hash_name) {
  const SignatureRow* row = signature_row(status);
  if (!row) return std::nullopt;
  return SignatureIssue{row->severity, fill_placeholder(row->detail, "hash_name", hash_name)};
}

std::string _signature_action_message(const std::string& status, const std::string& hash_name) {
  const SignatureRow* row = signature_row(status);
  // Unlisted statuses, OK included, fall back to a generic "check required" action.
  return fill_placeholder(row ? row->action : "{hash_name} signature algorithm — check required", "hash_name", hash_name);
}

std::string _weak_key_detail(int key_size, const std::string& key_algo) {
  return fill_placeholder(fill_placeholder(MSG_WEAK_KEY_DETAIL, "key_size", std::to_string(key_size)), "key_algo", key_algo);
}

std::string _weak_key_action_message(int key_size, const std::string& key_algo) {
  return std::to_string(key_size) + "-bit " + key_algo + " " + MSG_WEAK_KEY_SUFFIX;
}

std::string _self_signed_detail() { return MSG_SELF_SIGNED_DETAIL; }
std::string _ca_flag_missing_message() { return MSG_CA_FLAG_MISSING; }

// RSA and other sized algorithms are weak at or below WEAK_KEY_THRESHOLD, while EC is weak only
// when strictly below MIN_EC_KEY_SIZE.
bool is_weak_key(int key_size, const std::string& key_algo) {
  // An elliptic-curve key is judged by its own size: P-224 and up are sound.
  if (key_algo == "EC") return key_size < MIN_EC_KEY_SIZE;
  // Edwards keys have no size to measure.
  if (key_algo == "Ed25519" || key_algo == "Ed448") return false;
  return key_size <= WEAK_KEY_THRESHOLD;
}

// Count 2, alias "web" and an empty serial give "Certificate 2 Alias: web"; a missing count drops
// the number.
std::string _certificate_ref(std::optional<int> cert_count, const std::string& alias, const std::string& serial) {
  std::string out = cert_count ? "Certificate " + std::to_string(*cert_count) : "Certificate";
  if (!alias.empty()) out += " Alias: " + alias;
  if (!serial.empty()) out += " Serial: " + serial;
  return out;
}

std::string _format_issue(const Palette& c_colors, const std::string& severity, const std::string& subject, const std::string& detail) {
  // The severity is upper-cased before being compared with the SEVERITY constants; any severity
  // that matches neither is coloured blue.
  const std::string key = ascii_upper(severity);
  const std::string& colour = key == SEVERITY_ERROR ? c_colors.red04
                              : key == SEVERITY_WARNING ? c_colors.yellow01
                                                        : c_colors.blue01;
  const auto [icon, label] = issue_display(key);
  std::string out;
  out.reserve(colour.size() + icon.size() + label.size() + subject.size() + detail.size() + 24);
  out += colour;
  out += icon;
  out += ' ';
  out += label;
  out += ": ";
  out += subject;
  out += " Detail: ";
  out += detail;
  out += c_colors.endcolor;
  return out;
}

std::string _plural(long n, const std::string& singular, const std::string& plural) {
  // The singular is used only for 1 and -1, so 0 takes the plural form; with an empty plural
  // argument that form is singular + "s".
  if (n == 1 || n == -1) return singular;
  return plural.empty() ? singular + "s" : plural;
}

ExpiryResult difference_between_dates(const Palette& c_colors, int64_t now, int64_t expiration_date, const std::string& label, const std::string& alias,
                                      const std::string& serial_number, std::optional<int> cert_count,
                                      std::optional<int64_t> reference_date) {
  // A given reference date replaces now, and the sign records which side of it the expiry lies on.
  const int64_t reference = reference_date ? *reference_date : now;
  const bool future = expiration_date > reference;
  const int64_t total = future ? expiration_date - reference : reference - expiration_date;
  const long sign = future ? 1 : -1;
  // Each part is truncated and carries the sign: an expiry 90061 seconds ahead gives 1 day, 1 hour
  // and 1 minute, and 90061 seconds past gives -1, -1 and -1.
  const long days = static_cast<long>(total / _SECS_PER_DAY) * sign;
  const long hours = static_cast<long>((total % _SECS_PER_DAY) / _SECS_PER_HOUR) * sign;
  const long minutes = static_cast<long>((total % _SECS_PER_HOUR) / _SECS_PER_MIN) * sign;

  const Classification cls = _classify(c_colors, days);
  auto abs_part = [](long v, const char* noun) {
    return std::to_string(v < 0 ? -v : v) + " " + _plural(v, noun);
  };
  const std::string amounts =
      abs_part(days, "day") + ", " + abs_part(hours, "hour") + ", " + abs_part(minutes, "minute");
  std::string time_part;
  // An expiry exactly at the reference counts as expired ("0 days, 0 hours, 0 minutes ago"), while
  // 0 days and 5 hours ahead reads "very soon".
  if (days <= 0 && hours <= 0 && minutes <= 0) time_part = serial_number + " expired " + amounts + " ago";
  else if (days <= 0) time_part = serial_number + " will expire very soon in " + amounts;
  else time_part = serial_number + " will expire in " + amounts;

  std::string message = *cls.colour;
  message += cls.icon;
  message += ' ';
  message += cls.label;
  message += ": ";
  if (cert_count) message += "Certificate " + std::to_string(*cert_count) + " ";
  if (!alias.empty()) message += "Alias " + alias + " ";
  message += label;
  message += ' ';
  message += time_part;
  message += '.';
  message += c_colors.endcolor;

  const std::string_view cls_label = cls.label;
  // The severity follows the classification label: Error, Warning, or otherwise INFO.
  std::string severity = cls_label == "Error" ? SEVERITY_ERROR : cls_label == "Warning" ? SEVERITY_WARNING : SEVERITY_INFO;
  return ExpiryResult{std::move(message), *cls.colour, std::move(severity)};
}

int64_t _parse_reference_date(const std::optional<std::string>& date_arg, int64_t now) {
  // Without a date argument the current time is the reference.
  if (!date_arg) return now;
  // Surrounding white space is ignored. The relative form is tried before the calendar form, and a
  // relative value out of range throws the same invalid_argument as a malformed one.
  const std::string_view text = _strip_ws(*date_arg);
  const auto invalid = [&text] {
    return std::invalid_argument("Invalid --date value: '" + std::string(text) +
                                 "'. Expected YYYY-MM-DD, +N or -N (e.g. +180, -30, 2026-12-31).");
  };
  bool out_of_range = false;
  if (auto relative = parse_relative_days(text, now, out_of_range)) {
    if (out_of_range) throw invalid();
    return *relative;
  }
  if (auto date = parse_calendar_date(text)) return *date;
  throw invalid();
}

}  // namespace vantrel
