/*
 * Tests the standalone check helpers: the signature hash strength read from a parsed certificate,
 * the weak-key rule, and the issue and action wording. It also covers the expiry messages and the
 * parsing of the reference date. Messages are built from _certificate_ref and _format_issue, and
 * the palette decides whether colour codes wrap them. Time cases are offsets in seconds from the
 * fixed instant R, so each expected text stays the same from run to run.
 */
#include "app/analysis/checks.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/console.h"
#include "tests/support/cert_factory.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

constexpr int64_t R = kReferenceInstant;
// Seconds per hour and per minute, for building expiry offsets.
constexpr int64_t H = 3600;
constexpr int64_t M = 60;

class ChecksTest : public ::testing::Test {
 protected:
  // No colour codes by default, so message texts compare as plain strings; tests that check colour
  // swap in the built-in palette.
  Palette c_colors = empty_palette();
};

// ---- signature strength ---------------------------------------------------------

TEST_F(ChecksTest, CertStrengthLooksAtTheHashOnly) {
  // Strength depends only on the hash read from the signature. For RSA-PSS that is the PSS hash,
  // and for Ed25519 and Ed448 no separate hash is found, so the result is Unknown.
  struct Case { KeySpec key; SignatureSpec sig; const char* hash; const char* status; };
  const Case cases[] = {
      {{KeyType::RSA, 2048}, {Hash::MD5}, "MD5", "Insecure"},
      {{KeyType::RSA, 2048}, {Hash::SHA1}, "SHA1", "Weak"},
      {{KeyType::EC_P256}, {Hash::SHA1}, "SHA1", "Weak"},
      {{KeyType::RSA, 2048}, {Hash::SHA224}, "SHA224", "OK"},
      {{KeyType::RSA, 2048}, {Hash::SHA256}, "SHA256", "OK"},
      {{KeyType::EC_P384}, {Hash::SHA384}, "SHA384", "OK"},
      {{KeyType::RSA, 2048}, {Hash::SHA512}, "SHA512", "OK"},
      {{KeyType::RSA, 2048}, {Hash::SHA3_256}, "SHA3-256", "OK"},
      {{KeyType::RSA, 2048}, {Hash::SHA384, true}, "SHA384", "OK"},  // RSA-PSS: the PSS hash
      {{KeyType::DSA, 2048}, {Hash::SHA256}, "SHA256", "OK"},
      {{KeyType::Ed25519}, {}, "Unknown", "Unknown"},
      {{KeyType::Ed448}, {}, "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = c.key;
    spec.signature = c.sig;
    // The minted certificate is encoded to DER and parsed back, so parse_cert sees it as a
    // certificate read from bytes.
    X509Ptr cert = from_der(to_der(mint_cert(spec).cert.get()));
    EXPECT_EQ(check_cert_strength(parse_cert(cert.get()).signature_hash_nid), (std::pair<std::string, std::string>{c.hash, c.status}))
        << c.hash << " " << c.status;
  }
  // An unassigned signature algorithm OID.
  std::string der = to_der(mint_cert(CertSpec{}).cert.get());
  const std::string oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9);
  // Every occurrence of the 9-byte sequence gets its last byte set to 0x7F. The certificate still
  // parses, but its signature algorithm maps to no hash. Each search resumes one byte past the
  // previous hit.
  for (size_t pos = der.find(oid); pos != std::string::npos; pos = der.find(oid, pos + 1)) der[pos + 8] = 0x7F;
  X509Ptr unknown = from_der(der);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(check_cert_strength(parse_cert(unknown.get()).signature_hash_nid), (std::pair<std::string, std::string>{"Unknown", "Unknown"}));
  // A zero NID also yields Unknown/Unknown.
  EXPECT_EQ(check_cert_strength(0), (std::pair<std::string, std::string>{"Unknown", "Unknown"}));
}

TEST_F(ChecksTest, SignatureIssueAndActionTexts) {
  auto weak = _signature_issue("Weak", "SHA1");
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->severity, "WARNING");
  EXPECT_EQ(weak->detail,
            "uses the SHA1withRSA signature algorithm, which is considered a security risk and will be disabled in "
            "a future update.");
  auto insecure = _signature_issue("Insecure", "MD5");
  ASSERT_TRUE(insecure);
  EXPECT_EQ(insecure->severity, "ERROR");
  EXPECT_EQ(insecure->detail, "uses the MD5 signature algorithm, which is insecure and banned for PKI usage.");
  EXPECT_EQ(_signature_issue("Unknown", "Unknown")->detail,
            "uses the Unknown signature algorithm, which is unknown.");
  EXPECT_EQ(_signature_issue("Check", "md_gost94")->detail,
            "uses the md_gost94 signature algorithm, which requires manual verification for this environment.");
  // OK and an empty status produce no issue at all.
  EXPECT_FALSE(_signature_issue("OK", "SHA256"));
  EXPECT_FALSE(_signature_issue("", "SHA256"));

  EXPECT_EQ(_signature_action_message("Weak", "SHA1"), "SHA1withRSA — deprecated, will be disabled");
  EXPECT_EQ(_signature_action_message("Insecure", "MD5"), "MD5 signature algorithm — insecure");
  EXPECT_EQ(_signature_action_message("Check", "x"), "x signature algorithm — manual verification required");
  EXPECT_EQ(_signature_action_message("Unknown", "Unknown"), "Unknown signature algorithm — unknown");
  // Any status without wording of its own falls back to "check required".
  EXPECT_EQ(_signature_action_message("OK", "SHA256"), "SHA256 signature algorithm — check required");
}

// ---- keys -----------------------------------------------------------------------

TEST_F(ChecksTest, WeakKeyRuleAndTexts) {
  // The key alone decides, whoever signed the certificate.
  struct Case { int size; const char* algo; bool weak; };
  // RSA is weak up to 1048 bits and DSA at 1024. EC is weak below 224 bits. Ed25519 and Ed448 pass
  // with size 0, while an Unknown algorithm at size 0 is weak.
  const Case cases[] = {
      {1024, "RSA", true},  {1048, "RSA", true},  {1049, "RSA", false}, {2048, "RSA", false},
      {1024, "DSA", true},  {0, "Unknown", true}, {0, "Ed25519", false}, {0, "Ed448", false},
      {192, "EC", true},    {223, "EC", true},    {224, "EC", false},    {256, "EC", false},
      {384, "EC", false},   {521, "EC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_weak_key(c.size, c.algo), c.weak) << c.size << " " << c.algo;

  EXPECT_EQ(_weak_key_detail(1024, "RSA"),
            "uses a 1024-bit RSA key which is considered a security risk and is disabled.");
  EXPECT_EQ(_weak_key_action_message(1024, "RSA"), "1024-bit RSA key — security risk");
  EXPECT_EQ(_self_signed_detail(), "is self-signed.");
  EXPECT_EQ(_ca_flag_missing_message(), "CA flag is None — Basic Constraints extension absent");
}

// ---- wording ----------------------------------------------------------------------

TEST_F(ChecksTest, CertificateRefAndPlural) {
  EXPECT_EQ(_certificate_ref(1, "web01"), "Certificate 1 Alias: web01");
  EXPECT_EQ(_certificate_ref(2, "", "1a2b"), "Certificate 2 Serial: 1a2b");
  // Without a number the word is followed directly by the alias and serial, each omitted when
  // empty; with neither, "Certificate" stands alone.
  EXPECT_EQ(_certificate_ref(std::nullopt, "a", "b"), "Certificate Alias: a Serial: b");
  EXPECT_EQ(_certificate_ref(std::nullopt, ""), "Certificate");

  EXPECT_EQ(_plural(1, "certificate"), "certificate");
  EXPECT_EQ(_plural(3, "certificate"), "certificates");
  EXPECT_EQ(_plural(2, "entry", "entries"), "entries");
  // Only exactly 1 or -1 takes the singular, so 0 and -2 take the plural.
  EXPECT_EQ(_plural(-1, "day"), "day");
  EXPECT_EQ(_plural(0, "day"), "days");
  EXPECT_EQ(_plural(-2, "day"), "days");
}

TEST_F(ChecksTest, FormatIssueColoursAndFallsBackToInfo) {
  c_colors = builtin_palette();
  const Palette& p = c_colors;
  struct Case { const char* severity; const std::string* colour; const char* head; };
  // Severity is matched without regard to case, and any other value, including CRITICAL and empty,
  // falls back to the Info heading in blue01.
  const Case cases[] = {
      {"ERROR", &p.red04, "❌ Error: "},
      {"error", &p.red04, "❌ Error: "},
      {"Warning", &p.yellow01, "⚠️ Warning: "},
      {"INFO", &p.blue01, "ℹ️ Info: "},
      {"CRITICAL", &p.blue01, "ℹ️ Info: "},
      {"", &p.blue01, "ℹ️ Info: "},
  };
  // Output is colour + heading + reference + " Detail: " + detail + endcolor.
  for (const auto& c : cases)
    EXPECT_EQ(_format_issue(c_colors, c.severity, "Certificate 1 Alias: web01", "is self-signed."),
              *c.colour + c.head + "Certificate 1 Alias: web01 Detail: is self-signed." + p.endcolor)
        << c.severity;

  c_colors = empty_palette();
  EXPECT_EQ(_format_issue(c_colors, "ERROR", _certificate_ref(1, "web01"), _weak_key_detail(1024, "RSA")),
            "❌ Error: Certificate 1 Alias: web01 Detail: uses a 1024-bit RSA key which is considered a security "
            "risk and is disabled.");
}

// ---- expiry -------------------------------------------------------------------------

TEST_F(ChecksTest, ExpiryMessages) {
  struct Case { int64_t offset; const char* text; const char* severity; };
  // Seconds are dropped from the parts, so 10d 5h 7m 30s reads 7 minutes. Up to 59 seconds ahead
  // still counts as expired, and one minute ahead is "very soon". ERROR runs through 8 days 23
  // hours, WARNING from 9 days through 30 days 59 minutes, and the message turns "Great" at INFO
  // from 31 days.
  const Case cases[] = {
      {-(10 * kDay + 5 * H + 7 * M + 30), "❌ Error: Serial 4f2a expired 10 days, 5 hours, 7 minutes ago.", "ERROR"},
      {-(kDay + H + M), "❌ Error: Serial 4f2a expired 1 day, 1 hour, 1 minute ago.", "ERROR"},
      {0, "❌ Error: Serial 4f2a expired 0 days, 0 hours, 0 minutes ago.", "ERROR"},
      {59, "❌ Error: Serial 4f2a expired 0 days, 0 hours, 0 minutes ago.", "ERROR"},
      {-59, "❌ Error: Serial 4f2a expired 0 days, 0 hours, 0 minutes ago.", "ERROR"},
      {5 * H, "❌ Error: Serial 4f2a will expire very soon in 0 days, 5 hours, 0 minutes.", "ERROR"},
      {M, "❌ Error: Serial 4f2a will expire very soon in 0 days, 0 hours, 1 minute.", "ERROR"},
      {kDay + H + M, "❌ Error: Serial 4f2a will expire in 1 day, 1 hour, 1 minute.", "ERROR"},
      {3 * kDay, "❌ Error: Serial 4f2a will expire in 3 days, 0 hours, 0 minutes.", "ERROR"},
      {8 * kDay + 23 * H, "❌ Error: Serial 4f2a will expire in 8 days, 23 hours, 0 minutes.", "ERROR"},
      {9 * kDay, "⚠️ Warning: Serial 4f2a will expire in 9 days, 0 hours, 0 minutes.", "WARNING"},
      {30 * kDay + 59 * M, "⚠️ Warning: Serial 4f2a will expire in 30 days, 0 hours, 59 minutes.", "WARNING"},
      {31 * kDay, "✅ Great: Serial 4f2a will expire in 31 days, 0 hours, 0 minutes.", "INFO"},
  };
  for (const auto& c : cases) {
    ExpiryResult r = difference_between_dates(c_colors, R, R + c.offset, "Serial", "", "4f2a", std::nullopt, R);
    EXPECT_EQ(r.message, c.text) << c.offset;
    EXPECT_EQ(r.severity, c.severity) << c.offset;
  }

  ExpiryResult full = difference_between_dates(c_colors, R, R + 40 * kDay + 3 * H, "Serial", "web01", "4f2a", 2, R);
  // With a number and an alias the prefix is "Certificate 2 Alias web01 Serial 4f2a", with no
  // colons, unlike _certificate_ref.
  EXPECT_EQ(full.message, "✅ Great: Certificate 2 Alias web01 Serial 4f2a will expire in 40 days, 3 hours, 0 minutes.");
}

TEST_F(ChecksTest, ExpiryColoursAndDefaultReference) {
  c_colors = builtin_palette();
  ExpiryResult r = difference_between_dates(c_colors, R, R + 20 * kDay, "Serial", "", "01", 1, R);
  EXPECT_EQ(r.colour, c_colors.yellow01);
  EXPECT_EQ(r.message.rfind(c_colors.yellow01 + "⚠️ Warning: Certificate 1 Serial 01", 0), 0u) << r.message;
  // The colour wraps the whole message, so endcolor follows the final full stop.
  EXPECT_EQ(r.message.substr(r.message.size() - c_colors.endcolor.size() - 1), "." + c_colors.endcolor);
  EXPECT_EQ(difference_between_dates(c_colors, R, R, "Serial", "", "01", 1, R).colour, c_colors.red04);
  EXPECT_EQ(difference_between_dates(c_colors, R, R + 31 * kDay, "Serial", "", "01", 1, R).colour, c_colors.green01);

  // Without a reference: now.
  c_colors = empty_palette();
  // With the reference argument left out, the expected text is measured from R, the same as
  // passing R.
  EXPECT_EQ(difference_between_dates(c_colors, R, R + kDay, "Serial", "", "01", std::nullopt).message,
            "❌ Error: Serial 01 will expire in 1 day, 0 hours, 0 minutes.");
}

// ---- reference date -------------------------------------------------------------------

TEST_F(ChecksTest, ParseReferenceDate) {
  const int64_t now = R + 12 * H + 34 * M + 56;  // 2030-01-01T12:34:56Z
  struct Case { std::optional<std::string> arg; int64_t expected; };
  // Surrounding whitespace is trimmed, and single-digit months and days are accepted, as is a leap
  // day.
  const Case cases[] = {
      {std::nullopt, now},
      {"+180", now + 180 * kDay},
      {"-30", now - 30 * kDay},
      {"+0", now},
      {"2026-12-31", 1798675200},
      {"  2026-12-31 \t", 1798675200},
      {"2026-1-5", 1767571200},
      {"2024-02-29", 1709164800},
      {"9999-12-31", 253402214400},
  };
  for (const auto& c : cases) EXPECT_EQ(_parse_reference_date(c.arg, now), c.expected) << c.arg.value_or("<none>");

  // Rejected inputs include other separators, a bare or non-numeric offset, an offset that
  // overflows, a two-digit year, year zero, month 13, 29 February in a non-leap year, a
  // three-digit month and a trailing time.
  const char* bad[] = {"2026/12/31", "+18a", "", "+", "26-12-31", "2026-13-01", "2023-02-29", "2026-12-31T00:00",
                       "2026-001-01", "0000-01-01", "+99999999999999999999", "tomorrow"};
  for (const char* text : bad) EXPECT_THROW(_parse_reference_date(std::string(text), now), std::invalid_argument) << text;

  try {
    _parse_reference_date(std::string(" 2026/12/31 "), now);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message quotes the input after trimming.
    EXPECT_STREQ(e.what(),
                 "Invalid --date value: '2026/12/31'. Expected YYYY-MM-DD, +N or -N (e.g. +180, -30, 2026-12-31).");
  }
}

}  // namespace
}  // namespace vantrel
