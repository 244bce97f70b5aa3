/*
 * Checks two things: that label values are escaped and made valid UTF-8, and that RunMetrics
 * renders its text with each family's HELP and TYPE lines followed directly by that family's
 * samples. The certificate and request helpers build registry entries with known subjects, issuers
 * and key sizes. The families helper splits the rendered text into samples per family, and fails
 * the test if a family is repeated or a sample appears outside its family. The expectations then
 * check label order, de-duplication, the extra host label, and which families exist for a run with
 * no files.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "app/output/metrics.h"

namespace vantrel {
namespace {

// Only backslash, double quote and newline are escaped. Each invalid UTF-8 byte is replaced on its
// own by U+FFFD (EF BF BD), so the two-byte overlong sequence gives two replacements and the
// three-byte surrogate gives three.
TEST(MetricsLabels, ValuesAreEscapedAndValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {R"(C:\certs\a.pem)", R"(C:\\certs\\a.pem)"},
      {R"(web "prod")", R"(web \"prod\")"},
      {"two\nlines", R"(two\nlines)"},
      {"\\\"\n", R"(\\\"\n)"},
      {"tab\tand\rreturn", "tab\tand\rreturn"},  // kept: only three characters need escapes
      {"café 東京 😀", "café 東京 😀"},
      // Latin-1 text (a tool's output, a file name) and broken sequences:
      // the format requires UTF-8, each bad byte becomes U+FFFD.
      {"caf\xe9", "caf\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE6\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // cut short
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(escape_label_value(raw), escaped) << raw;
}

// Builds a certificate whose not_before is one day (86400 s) before not_after. The CN parts of the
// subject and issuer reappear as the subject_cn and issuer_cn labels.
CertificateRegistryEntry certificate(const std::string& alias, const std::string& cn, const std::string& serial,
                                     int key_size, int64_t not_after) {
  CertificateRegistryEntry e;
  e.label = alias;
  e.subject = "CN=" + cn + ",O=Acme";
  e.issuer = "CN=Acme Root,O=Acme";
  e.serial_number = serial;
  e.key_size = key_size;
  e.key_algo = "RSA";
  e.not_before = not_after - 86400;
  e.not_after = not_after;
  return e;
}

// Builds a signing request with placeholder issuer and serial values. The test below checks that
// these placeholders never reach the output and that request series carry no issuer or serial
// labels.
CertificateRegistryEntry request(const std::string& label) {
  CertificateRegistryEntry e;
  e.label = label;
  e.subject = "CN=new.example.org";
  e.issuer = "(CSR — not yet signed)";
  e.serial_number = "(pending)";
  e.key_size = 2048;
  e.key_algo = "RSA";
  e.type = "CSR";
  return e;
}

// name -> sample lines, in order; fails the test on a family whose samples
// are not together right after its one HELP and TYPE lines.
std::map<std::string, std::vector<std::string>> families(const std::string& text) {
  // Samples are gathered per family name. The closed set holds families that already have a later
  // family after them, so a repeated HELP for any earlier family is caught.
  std::map<std::string, std::vector<std::string>> by_name;
  std::set<std::string> closed;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) {
      // The family name is the text between the seven-character "# HELP " prefix and the next
      // space.
      std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_FALSE(closed.count(name) || by_name.count(name)) << "second HELP for " << name;
      if (!current.empty()) closed.insert(current);
      current = name;
      std::string type;
      // The TYPE line must come right after HELP, and every family here is a gauge.
      std::getline(in, type);
      EXPECT_EQ(type, "# TYPE " + name + " gauge");
      // Creates the entry even when no sample follows, so families without samples are still
      // counted.
      by_name[name];
      continue;
    }
    // A sample's metric name ends at its label brace or at the space before its value.
    std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, current) << "sample outside its family: " << line;
    by_name[name].push_back(line);
  }
  return by_name;
}

TEST(RunMetrics, FamiliesGroupedOneSeriesEachAndRequestsWithoutValidity) {
  RunMetrics m;
  const std::vector<CertificateRegistryEntry> first = {
      certificate("web", "www.example.org", "0a", 1024, 1900000000),
      certificate("root", "Acme Root", "01", 4096, 2000000000),
      // The same certificate twice in a bundle is one series.
      certificate("web", "www.example.org", "0a", 1024, 1900000000),
      request("new web"),
  };
  // The file-level expectations below follow from these arguments. The readable flag is written as
  // 1 or 0.
  m.add_file({"certs/a.pem", 4, 1, 2, 3, true}, first, {"certs/a.pem", ""});
  m.add_file({"store.jks", 0, 0, 0, 0, false}, {}, {"store.jks", ""});
  // Start time and duration are given in microseconds and printed as seconds with six decimals,
  // for example 2500000 becomes 2.500000. Exit status 4 is printed unchanged.
  const std::string text = m.text({1773583509123456, 2500000, 4});
  auto f = families(text);

  EXPECT_EQ(f["vantrel_run_start_timestamp_seconds"],
            std::vector<std::string>{"vantrel_run_start_timestamp_seconds 1773583509.123456"});
  EXPECT_EQ(f["vantrel_run_duration_seconds"], std::vector<std::string>{"vantrel_run_duration_seconds 2.500000"});
  EXPECT_EQ(f["vantrel_run_exit_status"], std::vector<std::string>{"vantrel_run_exit_status 4"});
  EXPECT_EQ(f["vantrel_file_readable"], (std::vector<std::string>{R"(vantrel_file_readable{file="certs/a.pem"} 1)",
                                                                  R"(vantrel_file_readable{file="store.jks"} 0)"}));
  EXPECT_EQ(f["vantrel_file_certificates"][0], R"(vantrel_file_certificates{file="certs/a.pem"} 3)");
  EXPECT_EQ(f["vantrel_file_requests"][0], R"(vantrel_file_requests{file="certs/a.pem"} 1)");
  EXPECT_EQ(f["vantrel_file_errors"][0], R"(vantrel_file_errors{file="certs/a.pem"} 2)");
  EXPECT_EQ(f["vantrel_file_actions"][0], R"(vantrel_file_actions{file="certs/a.pem"} 3)");

  // Certificate series carry their labels in a fixed order: file, alias, subject_cn, issuer_cn,
  // serial, key_type.
  const std::string web =
      R"({file="certs/a.pem",alias="web",subject_cn="www.example.org",issuer_cn="Acme Root",serial="0a",key_type="RSA"})";
  const std::string root =
      R"({file="certs/a.pem",alias="root",subject_cn="Acme Root",issuer_cn="Acme Root",serial="01",key_type="RSA"})";
  // The repeated web entry produces one series, and the series follow the order the entries were
  // added.
  EXPECT_EQ(f["vantrel_certificate_not_after_timestamp_seconds"],
            (std::vector<std::string>{"vantrel_certificate_not_after_timestamp_seconds" + web + " 1900000000",
                                      "vantrel_certificate_not_after_timestamp_seconds" + root + " 2000000000"}));
  EXPECT_EQ(f["vantrel_certificate_not_before_timestamp_seconds"].size(), 2u);
  // A 1024-bit key is marked weak; the 4096-bit root and the 2048-bit request are not.
  EXPECT_EQ(f["vantrel_certificate_weak_key"],
            (std::vector<std::string>{"vantrel_certificate_weak_key" + web + " 1",
                                      "vantrel_certificate_weak_key" + root + " 0"}));
  EXPECT_EQ(f["vantrel_certificate_key_bits"][1], "vantrel_certificate_key_bits" + root + " 4096");
  // A signing request: its own families, no validity, no issuer or serial.
  const std::string req = R"({file="certs/a.pem",alias="new web",subject_cn="new.example.org",key_type="RSA"})";
  EXPECT_EQ(f["vantrel_request_key_bits"], std::vector<std::string>{"vantrel_request_key_bits" + req + " 2048"});
  EXPECT_EQ(f["vantrel_request_weak_key"], std::vector<std::string>{"vantrel_request_weak_key" + req + " 0"});
  EXPECT_EQ(text.find("(pending)"), std::string::npos);
}

TEST(RunMetrics, FetchedFileCarriesItsHostAndAnEmptyRunOnlyTheRunFamilies) {
  RunMetrics fetched;
  // The origin pair supplies the file label and a host label. The local temporary copy's path
  // appears nowhere in the output.
  fetched.add_file({"/tmp/vantrel_remote_web01_x.pem", 1, 0, 0, 0, true},
                   {certificate("alias_1", "web01", "02", 2048, 1900000000)}, {"/etc/ssl/web.pem", "web01.example.org"});
  const std::string text = fetched.text({0, 0, 0});
  EXPECT_NE(text.find(R"(vantrel_file_readable{file="/etc/ssl/web.pem",host="web01.example.org"} 1)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(vantrel_certificate_key_bits{file="/etc/ssl/web.pem",host="web01.example.org",alias="alias_1",)"),
            std::string::npos);
  EXPECT_EQ(text.find("vantrel_remote_"), std::string::npos) << "the local copy's name is not a label";

  // A directory without certificate files: the run alone.
  auto f = families(RunMetrics().text({0, 0, 0}));
  // Only the three run families remain: start timestamp, duration and exit status.
  EXPECT_EQ(f.size(), 3u);
}

}  // namespace
}  // namespace vantrel
