// The metrics file through the built binary and real readers of it:
// promtool's check of the exposition format, and a node exporter on
// 127.0.0.1 that serves it from its textfile folder. Also the console of a
// scheduled run: colour and progress line only on a terminal, NO_COLOR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/cert_factory.h"
#include "tests/support/node_exporter.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/fixtures";
const std::string kStandIn = std::string(VANTREL_SOURCE_DIR) + "/tests/support/kdb_tool_stand_in.sh";
const char kPromtool[] = "/usr/bin/promtool";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;  // values unescaped
  double value = 0;
};

// The samples of an exposition text (comments skipped), in order.
std::vector<Sample> parse_samples(const std::string& text) {
  std::vector<Sample> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    Sample s;
    size_t i = line.find_first_of("{ ");
    s.name = line.substr(0, i);
    if (line[i] == '{') {
      ++i;
      while (line[i] != '}') {
        size_t eq = line.find('=', i);
        std::string name = line.substr(i, eq - i), value;
        for (i = eq + 2; line[i] != '"'; ++i) {
          if (line[i] == '\\') {
            ++i;
            value += line[i] == 'n' ? '\n' : line[i];
          } else {
            value += line[i];
          }
        }
        s.labels[name] = value;
        i += line[i + 1] == ',' ? 2 : 1;
      }
      ++i;
    }
    s.value = std::stod(line.substr(i + 1));
    samples.push_back(std::move(s));
  }
  return samples;
}

// The samples of one family whose labels include all of `match`.
std::vector<Sample> find(const std::vector<Sample>& samples, const std::string& name,
                         const std::map<std::string, std::string>& match = {}) {
  std::vector<Sample> found;
  for (const auto& s : samples) {
    if (s.name != name) continue;
    bool all = true;
    for (const auto& [k, v] : match) all = all && s.labels.count(k) && s.labels.at(k) == v;
    if (all) found.push_back(s);
  }
  return found;
}

// What `promtool check metrics` finds wrong with the file, "" when nothing.
// It ends with 1 on a parse error and with 3 on lint remarks. promtool 2.42
// remarks on every *_bits name ("use base unit bytes"), which the key-size
// families are by design: that remark alone is no problem.
std::string promtool_problems(const std::string& path) {
  ProcessResult r = run_process({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", kPromtool, path});
  std::string problems;
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);) {
    const bool bits_remark = line.rfind("vantrel_", 0) == 0 &&
                             has(line, "_key_bits use base unit \"bytes\" instead of \"bits\"");
    if (!line.empty() && !bits_remark) problems += line + "\n";
  }
  if (r.status != 0 && r.status != 3) problems += "promtool ended with " + std::to_string(r.status) + "\n";
  return problems;
}

ProcessResult run_vantrel(std::vector<std::string> args, ProcessOptions options = {}) {
  args.insert(args.begin(), VANTREL_BINARY);
  options.env.push_back({"TZ", "UTC"});
  for (const char* name : {"VANTREL_KEYSTORE_PASSWORD", "NO_COLOR"})
    if (std::none_of(options.env.begin(), options.env.end(), [&](const auto& e) { return e.first == name; }))
      options.unset_env.push_back(name);
  return run_process(args, options);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of certificate files, signing requests, keystores (real keytool)
// and key databases (the stand-in tool), some of which cannot be read.
TEST(Metrics, FixtureRunIsValidExpositionThatShowsEveryKindOfFile) {
  if (::access(kPromtool, X_OK) != 0) GTEST_SKIP() << kPromtool << " is not installed (Debian: prometheus)";
  const bool keytool = ::access("/usr/bin/keytool", X_OK) == 0;
  TempDir t;
  fs::create_directories(t.file("in"));
  for (const char* name : {"chain.pem", "weak.crt", "bundle.p7b", "kdb/keys.kdb", "kdb/keys.sth", "kdb/forever.kdb",
                           "kdb/root.pem", "kdb/web.pem", "kdb/client.pem", "kdb/req1.csr", "kdb/req2.csr",
                           "keystores/store.p12", "keystores/app.jks"})
    fs::copy_file(kFixtures + "/" + name, t.file("in/" + fs::path(name).filename().string()));
  // A Latin-1 file name (labels must be UTF-8) and a bundle that does not parse.
  t.write("in/caf\xe9.crt", read_text(kFixtures + "/weak.crt"));
  t.write("in/junk.p7b", "not a PKCS#7 file");
  for (const char* sub : {"bin", "tmp", "out"}) fs::create_directories(t.file(sub));
  fs::create_symlink(kStandIn, t.file("bin/runmqakm"));

  // store.p12 takes the password from the environment, which comes before
  // the default one that app.jks would open with: app.jks cannot be read.
  // forever.kdb (no stash file) is refused the default password.
  const std::string password = "s3cret-p12";
  const std::string metrics = t.file("out/vantrel.prom");
  ProcessOptions o;
  o.env = {{"PATH", t.file("bin") + ":/usr/bin:/bin"},
           {"TMPDIR", t.file("tmp")},
           {"KDB_STAND_IN_LOG", t.file("calls.log")},
           {"VANTREL_KEYSTORE_PASSWORD", password}};
  o.cwd = t.file("in");
  ProcessResult r = run_vantrel(
      {"--no-color", "--date", "2030-01-01", "--quiet", "--dir", ".", "--metrics", metrics, "--fail-on", "warning"}, o);
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(r.out, "") << "a quiet run says nothing about its metrics";
  EXPECT_EQ(names_in(t.file("out")), std::vector<std::string>{"vantrel.prom"}) << "temporary file left";
  EXPECT_TRUE(fs::is_empty(t.file("tmp")));

  EXPECT_EQ(promtool_problems(metrics), "");
  // The check is no formality: one malformed line fails it.
  const std::string broken = t.write("out/broken.prom", read_text(metrics) + "vantrel_file_errors{file=\"x} 1\n");
  EXPECT_NE(promtool_problems(broken), "");

  const std::string text = read_text(metrics);
  const auto samples = parse_samples(text);
  auto value = [&](const std::string& name, const std::map<std::string, std::string>& match) {
    auto found = find(samples, name, match);
    EXPECT_EQ(found.size(), 1u) << name << " " << (match.empty() ? "" : match.begin()->second) << "\n" << text;
    return found.empty() ? -1 : found[0].value;
  };
  EXPECT_EQ(value("vantrel_run_exit_status", {}), 4);
  for (const auto& [file, readable] : std::vector<std::pair<std::string, int>>{
           {"chain.pem", 1}, {"junk.p7b", 0}, {"keys.kdb", 1}, {"forever.kdb", 0}, {"req1.csr", 1}})
    EXPECT_EQ(value("vantrel_file_readable", {{"file", file}}), readable) << file;
  EXPECT_EQ(value("vantrel_file_readable", {{"file", "caf\xEF\xBF\xBD.crt"}}), 1);
  EXPECT_EQ(value("vantrel_file_certificates", {{"file", "chain.pem"}}), 3);

  // Key-database labels, and its requests in the request families (no validity).
  EXPECT_EQ(value("vantrel_certificate_key_bits", {{"file", "keys.kdb"}, {"alias", "client"}}), 2048);
  EXPECT_EQ(value("vantrel_request_key_bits", {{"file", "keys.kdb"}, {"alias", "new web"}}), 2048);
  EXPECT_EQ(value("vantrel_file_requests", {{"file", "keys.kdb"}}), 2);
  EXPECT_TRUE(find(samples, "vantrel_certificate_not_after_timestamp_seconds", {{"file", "req1.csr"}}).empty());
  // weak.crt: a weak key, notAfter=Jan  6 03:00:00 2030 GMT (openssl x509 -enddate).
  EXPECT_EQ(value("vantrel_certificate_weak_key", {{"file", "weak.crt"}}), 1);
  EXPECT_EQ(value("vantrel_certificate_not_after_timestamp_seconds", {{"file", "weak.crt"}}), 1893898800);

  if (keytool) {
    EXPECT_EQ(value("vantrel_file_readable", {{"file", "store.p12"}}), 1);
    EXPECT_EQ(value("vantrel_file_readable", {{"file", "app.jks"}}), 0) << "wrong password: unreadable, not empty";
    // Keystore entries under their aliases (keytool lower-cases PKCS#12 ones).
    for (const auto& [alias, self_signed] : std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 1}, {"c", 0}})
      EXPECT_EQ(value("vantrel_certificate_self_signed", {{"file", "store.p12"}, {"alias", alias}}), self_signed)
          << alias;
  }
  // The environment's password reaches neither the console, the metrics nor
  // the key-database tool's command line.
  for (const std::string& seen : {text, r.out, r.err, read_text(t.file("calls.log"))})
    EXPECT_FALSE(has(seen, password));
}

// The file read by a real node exporter and served over loopback, with
// label values that need escaping.
TEST(Metrics, NodeExporterServesTheCertificateSeries) {
  if (std::string why = NodeExporter::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
  TempDir t;
  CertSpec root_spec;
  root_spec.subject = dn({{"O", "Acme"}, {"CN", "Racine é"}});
  root_spec.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  root_spec.key_usage = ku::keyCertSign | ku::cRLSign;
  root_spec.not_after = kReferenceInstant + 3650 * kDay;
  MintedCert root = mint_cert(root_spec);
  CertSpec leaf_spec;
  leaf_spec.subject = dn({{"CN", "web \"01\" \\ east\nline"}});
  // The CN as the tool shows it everywhere: in its RFC 4514 form.
  const std::string leaf_cn = "web \\\"01\\\" \\\\ east\nline";
  leaf_spec.issuer = &root;
  leaf_spec.key = KeySpec{KeyType::RSA, 1024};
  leaf_spec.serial_hex = "0BADF00D";
  leaf_spec.not_before = kReferenceInstant - 10 * kDay;
  leaf_spec.not_after = kReferenceInstant + 20 * kDay;
  MintedCert leaf = mint_cert(leaf_spec);
  const std::string pem =
      t.write("certs/we\"b\\.pem", to_pem(leaf.cert.get()) + to_pem(root.cert.get()));

  // The exporter runs as another user: the folder is reachable by all.
  TempDir textfiles(TempDir::Reach::AllUsers);
  ProcessResult r = run_vantrel(
      {"--no-color", "--quiet", "--date", "2030-01-01", "--file", pem, "--metrics", textfiles.file("vantrel.prom")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  NodeExporter exporter(textfiles.path());
  const std::string scraped = exporter.scrape();
  const auto samples = parse_samples(scraped);
  auto one = [&](const std::string& name, const std::map<std::string, std::string>& match) {
    auto found = find(samples, name, match);
    EXPECT_EQ(found.size(), 1u) << name << "\n" << scraped << "\n" << exporter.log();
    return found.empty() ? Sample{} : found[0];
  };
  EXPECT_EQ(one("node_textfile_scrape_error", {}).value, 0) << exporter.log();

  const Sample end = one("vantrel_certificate_not_after_timestamp_seconds", {{"subject_cn", leaf_cn}});
  EXPECT_EQ(end.value, static_cast<double>(leaf_spec.not_after));
  EXPECT_EQ(end.labels.at("file"), pem);
  EXPECT_EQ(end.labels.at("issuer_cn"), "Racine é");
  EXPECT_EQ(end.labels.at("serial"), "badf00d");
  EXPECT_EQ(end.labels.at("key_type"), "RSA");
  EXPECT_EQ(one("vantrel_certificate_not_before_timestamp_seconds", {{"subject_cn", leaf_cn}}).value,
            static_cast<double>(leaf_spec.not_before));
  EXPECT_EQ(one("vantrel_certificate_key_bits", {{"subject_cn", leaf_cn}}).value, 1024);
  EXPECT_EQ(one("vantrel_certificate_weak_key", {{"subject_cn", leaf_cn}}).value, 1);
  EXPECT_EQ(one("vantrel_certificate_self_signed", {{"subject_cn", leaf_cn}}).value, 0);
  EXPECT_EQ(one("vantrel_certificate_weak_key", {{"subject_cn", "Racine é"}}).value, 0);
  EXPECT_EQ(one("vantrel_certificate_self_signed", {{"subject_cn", "Racine é"}}).value, 1);
  EXPECT_EQ(one("vantrel_file_certificates", {{"file", pem}}).value, 2);
  EXPECT_EQ(one("vantrel_run_exit_status", {}).value, 0);
}

// Colour, NO_COLOR and the quiet progress line, on a terminal and in a log.
TEST(ScheduledConsole, ColourAndProgressOnlyOnATerminal) {
  TempDir t;
  std::string chain = read_text(kFixtures + "/chain.pem");
  const std::string bundle = t.write("bundle.pem", chain + chain + chain + chain);  // 12 certificates
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool terminal;
    std::string expected;  // found in the output, or absent when `absent`
    bool absent;
  };
  const std::string esc = "\x1b[";
  const std::string bar = "\r  Analysing 'bundle.pem'  [";
  const Case cases[] = {
      {"terminal: colour", {"--file", bundle}, {}, true, esc, false},
      {"NO_COLOR set", {"--file", bundle}, {{"NO_COLOR", "1"}}, true, esc, true},
      {"NO_COLOR empty", {"--file", bundle}, {{"NO_COLOR", ""}}, true, esc, false},
      {"quiet on a terminal: progress", {"--quiet", "--file", bundle}, {}, true, bar, false},
      {"quiet into a log: no progress", {"--quiet", "--file", bundle}, {}, false, "Analysing", true},
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    o.env = {{"TZ", "UTC"}, {"TERM", "xterm"}};
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    if (c.env.empty()) o.unset_env = {"NO_COLOR"};
    std::vector<std::string> argv = {VANTREL_BINARY, "--date", "2030-01-01"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = c.terminal ? run_in_terminal(argv, o) : run_process(argv, o);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(has(r.out, c.expected), !c.absent) << c.name << "\n" << r.out;
  }
}

}  // namespace
}  // namespace vantrel
