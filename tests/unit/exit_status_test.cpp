// --fail-on and --metrics through whole in-process runs: the status each kind
// of run ends with, the status its metrics file records, and how the
// metrics file is written.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/cert_factory.h"
#include "tests/support/cli_runner.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

// A CA certificate (no finding) valid until `days` after the reference date.
std::string ca_pem(const std::string& cn, int64_t days) {
  CertSpec s;
  s.subject = dn({{"CN", cn}});
  s.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  s.key_usage = ku::keyCertSign | ku::cRLSign;
  s.not_after = kReferenceInstant + days * kDay;
  return to_pem(mint_cert(s).cert.get());
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FailOn, StatusOfEachKindOfRunWithAndWithoutIt) {
  TempDir t;
  const std::string clean = t.write("clean/ca.pem", ca_pem("clean", 365));
  const std::string warned = t.write("warned/ca.pem", ca_pem("soon", 20));  // expires within 30 days
  t.write("errors/ok.pem", ca_pem("fine", 365));
  t.write("errors/expired.pem", ca_pem("gone", -1));
  t.write("unreadable/junk.p7b", "not a PKCS#7 file");
  t.write("empty/notes.txt", "nothing to analyse");
  // A missing key tool ends the run after a file with errors: 127 wins.
  t.write("tool/a.pem", ca_pem("gone", -1));
  t.write("tool/b.jks", "x");
  fs::create_directories(t.file("m"));

  struct Case {
    std::string name;
    std::vector<std::string> input;
    int without, on_error, on_warning;  // statuses: no --fail-on, error, warning
  };
  const Case cases[] = {
      {"clean", {"--file", clean}, 0, 0, 0},
      {"warnings only", {"--file", warned}, 0, 0, 3},
      {"errors and warnings", {"--dir", t.file("errors")}, 0, 4, 4},
      {"unreadable file", {"--dir", t.file("unreadable")}, 0, 4, 4},
      {"no file found", {"--dir", t.file("empty")}, 0, 0, 0},
      {"missing file", {"--file", t.file("nope.pem")}, 1, 1, 1},
      {"tool missing", {"--dir", t.file("tool")}, 127, 127, 127},
      {"usage error", {"--file", clean, "--bogus"}, 2, 2, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& [fail_on, expected] :
         {std::pair<std::string, int>{"", c.without}, {"error", c.on_error}, {"warning", c.on_warning}}) {
      SCOPED_TRACE(c.name + " --fail-on " + (fail_on.empty() ? "(none)" : fail_on));
      const std::string metrics = t.file("m/" + std::to_string(++n) + ".prom");
      std::vector<std::string> args = {"--no-color", "--quiet", "--date", "2030-01-01", "--metrics", metrics};
      if (!fail_on.empty()) args.insert(args.end(), {"--fail-on", fail_on});
      args.insert(args.end(), c.input.begin(), c.input.end());
      CliResult r = run_cli(args);
      EXPECT_EQ(r.status, expected) << r.out << r.err;
      // The metrics record the status; refused arguments leave none.
      if (expected == 2) {
        EXPECT_FALSE(fs::exists(metrics));
      } else {
        EXPECT_NE(read_text(metrics).find("\nvantrel_run_exit_status " + std::to_string(expected) + "\n"),
                  std::string::npos);
      }
    }
  }
  EXPECT_EQ(run_cli({"--file", clean, "--fail-on", "fatal"}).status, 2);
  EXPECT_EQ(run_cli({"--file", clean, "--fail-on", "WARNING", "--date", "2030-01-01"}).status, 0);
}

TEST(MetricsFile, ReplacedWholeAndNothingLeftBehindOnFailure) {
  TempDir t;
  const std::string pem = t.write("in/ca.pem", ca_pem("ca", 365));
  fs::create_directories(t.file("out"));
  const std::string target = t.write("out/vantrel.prom", "old\n");
  // A reader that opened the old file (a scrape in progress) keeps reading
  // it whole: the new file replaces it under its name, never in place.
  int reader = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  CliResult r = run_cli({"--no-color", "--date", "2030-01-01", "--file", pem, "--metrics", target});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("📈 Metrics written to: " + target + "\n"), std::string::npos);
  char old[16] = {};
  EXPECT_EQ(::pread(reader, old, sizeof old, 0), 4);
  ::close(reader);
  EXPECT_STREQ(old, "old\n");
  EXPECT_NE(read_text(target).find("vantrel_file_readable{file=\"" + pem + "\"} 1\n"), std::string::npos);
  EXPECT_EQ(files_in(t.file("out")), std::vector<std::string>{"vantrel.prom"});

  // Failures: the target is a folder, its folder does not exist. A run with
  // findings that cannot leave its metrics ends as an input error.
  fs::create_directories(t.file("out/taken.prom"));
  for (const std::string& bad : {t.file("out/taken.prom"), t.file("nowhere/vantrel.prom")}) {
    r = run_cli({"--no-color", "--quiet", "--date", "2040-01-01", "--file", pem, "--metrics", bad, "--fail-on",
                 "warning"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("❌ Error: cannot write the metrics to " + bad + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(files_in(t.file("out")), (std::vector<std::string>{"taken.prom", "vantrel.prom"}));
  EXPECT_TRUE(fs::is_empty(t.file("out/taken.prom")));
}

}  // namespace
}  // namespace vantrel
