/*
 * End-to-end tests that run the whole program through `run_cli` or `run_main` and check exit
 * status, stdout and stderr. They cover option and input errors, quiet mode, multi-file directory
 * runs and interruption by CTRL+C. Certificates are minted on the fly so the analysed files are
 * real. `InterruptingBuf` raises the interrupt flag from inside console output, which lets a test
 * place the interrupt at an exact point of the run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/core/console.h"
#include "app/core/context.h"
#include "app/run/driver.h"
#include "app/core/interrupt.h"
#include "tests/support/cert_factory.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fake_process_runner.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// Mints a certificate whose subject holds only the given CN and returns it as PEM text.
std::string cert_pem(const std::string& cn) {
  CertSpec s;
  s.subject = dn({{"CN", cn}});
  return to_pem(mint_cert(s).cert.get());
}

// An empty needle always matches, which is how cases that expect nothing on one stream pass.
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

TEST(Driver, ExitStatusesOfInputAndOptionErrors) {
  TempDir t;
  std::string pem = t.write("a.pem", cert_pem("a"));
  std::string p12 = t.write("b.p12", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string in_out, in_err;
  };
  // In these cases, parser errors exit with 2 and report on stderr. Input errors exit with 1 and
  // report on stdout. Empty-match runs exit with 0 and only warn.
  const Case cases[] = {
      {{}, 2, "", "vantrel: error: --file or --dir is required unless --version, --help, or --cacerts is used"},
      {{"--bogus"}, 2, "", "unrecognized arguments: --bogus"},
      {{"--file", pem, "--dir", t.path()}, 2, "", "not allowed with argument"},
      {{"--cacerts", "x.jks", "--file", pem}, 2, "", "--cacerts cannot be combined with --file or --dir"},
      {{"--dir", t.file("nope")}, 1, "\n❌ Error: Directory not found: " + t.file("nope") + "\n", ""},
      {{"--file", pem, "--date", "2026/12/31"}, 1, "",
       "Invalid --date value: '2026/12/31'. Expected YYYY-MM-DD, +N or -N (e.g. +180, -30, 2026-12-31)."},
      {{"--file", "*.nothing-here", "--ext", "pem"}, 0, "⚠  No files matched pattern: *.nothing-here (filter: pem)", ""},
      {{"--dir", t.path(), "--ext", "csr"}, 0,
       "⚠  No recognized certificate files found in " + t.path() + " (recursive) (filter: csr)", ""},
      {{"--dir", t.path(), "--stashed"}, 1,
       "❌ Error: --stashed is only valid for .kdb files.\n   Incompatible file(s): a.pem, b.p12\n", ""},
      {{"--remote", "host", "--file", "/x.pem"}, 1, "❌ Error: --remote requires --remote-user", ""},
      {{"--quiet", "--version"}, 0, "", ""},
      // An empty --remote value counts as not given: the file is analysed.
      {{"--remote", "", "--file", pem, "--date", "2030-01-01"}, 0, "1 certificate in file " + pem + " !", ""},
  };
  for (const auto& c : cases) {
    // "--no-color" is prepended to every case so the matched text carries no colour codes.
    auto r = run_cli([&] {
      auto a = c.args;
      a.insert(a.begin(), "--no-color");
      return a;
    }());
    // The first argument, or "(none)", labels a failing case.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.in_out)) << label << "\n" << r.out;
    EXPECT_TRUE(has(r.err, c.in_err)) << label << "\n" << r.err;
  }
}

TEST(Driver, QuietVersionPrintsNothingButQuietHelpPrintsHelp) {
  auto r = run_cli({"--quiet", "--version"});
  EXPECT_EQ(r.out, "");
  r = run_cli({"--quiet", "--help"});
  EXPECT_TRUE(has(r.out, "usage: vantrel"));
}

TEST(Driver, MultiFileRunPrintsSeparatorsSummaryAndGlobalReport) {
  TempDir t;
  t.write("d/one.pem", cert_pem("one"));
  t.write("d/sub/two.crt", cert_pem("two"));
  t.write("d/skip.txt", "x");
  // The walk is recursive: sub/two.crt is found and skip.txt is skipped, which gives "2 file(s)".
  auto r = run_cli({"--no-color", "--dir", t.file("d"), "--date", "2030-01-01", "--password", "pw"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "\nProcessing 2 file(s) in " + t.file("d") + " (recursive)\n\n"));
  EXPECT_TRUE(has(r.out, "⚠  Reference date: 2030-01-01 (--date 2030-01-01)"));
  EXPECT_TRUE(has(r.out, "⚠  Warning: --password ignored for no-password files: one.pem, two.crt"));
  EXPECT_FALSE(has(r.out, "pw\n")) << "the password itself is never shown";
  // Each file's section opens with 136 '=' between '#' marks and then the "File:" line. one.pem
  // must come before sub/two.crt.
  EXPECT_TRUE(has(r.out, "\n#" + std::string(136, '=') + "#\nFile: " + t.file("d/one.pem") + "\n"));
  EXPECT_LT(r.out.find("File: " + t.file("d/one.pem")), r.out.find("File: " + t.file("d/sub/two.crt")));
  // The run summary with file and certificate counts goes to stderr.
  EXPECT_TRUE(has(r.err, "vantrel: done — 2 files, 2 certificates analyzed"));
}

// A console stream that raises the CTRL+C flag once `trigger` is written,
// standing in for a SIGINT that arrives at that point of the run.
class InterruptingBuf : public std::stringbuf {
 public:
  explicit InterruptingBuf(std::string trigger) : trigger_(std::move(trigger)) {}

 protected:
  // Multi-character writes to the stream pass through here. If the chunk holds the trigger, the
  // flag is set before the text is stored, so the run sees the interrupt right after that output.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (std::string_view(s, static_cast<size_t>(n)).find(trigger_) != std::string_view::npos)
      set_interrupt_pending(true);
    return std::stringbuf::xsputn(s, n);
  }

 private:
  std::string trigger_;
};

TEST(Driver, CtrlCDuringTheLastFilesSummaryEndsWithStatus130) {
  TempDir t;
  std::string pem = t.write("a.pem", cert_pem("a"));
  // This heading is printed in the file's summary section, so the interrupt lands during the last
  // file's summary.
  InterruptingBuf buf("Chaining alias certificates:");
  std::ostream o(&buf);
  std::ostringstream e;
  Console console(o, e);
  FakeProcessRunner runner;
  // `run_main` is called directly so the test can supply its own console and a
  // `FakeProcessRunner`.
  int status = run_main({"vantrel", "--no-color", "--file", pem, "--date", "2030-01-01"}, console, runner);
  // Flushing makes buf.str() hold everything the run wrote.
  o.flush();
  EXPECT_EQ(status, 130);
  // Status 130 together with a cleared flag shows the run noticed the interrupt and reset it.
  EXPECT_FALSE(interrupt_pending()) << "the run consumed the interrupt";
  EXPECT_TRUE(has(buf.str(), "\n⚠  Warning: Interrupted by user (CTRL+C). Exiting.\n\n")) << buf.str();
}

TEST(Driver, SingleFileWithExtWarnsAndStillAnalyses) {
  TempDir t;
  std::string pem = t.write("a.pem", cert_pem("a"));
  auto r = run_cli({"--no-color", "--file", pem, "--ext", "crt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "⚠  --ext is ignored when --file is used without wildcard"));
  EXPECT_TRUE(has(r.out, "1 certificate in file " + pem + " !"));
  // A single-file run writes nothing to stderr.
  EXPECT_EQ(r.err, "") << "no run summary for a single file";
}

}  // namespace
}  // namespace vantrel
