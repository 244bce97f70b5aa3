// Runs the built binary on the fixture files and compares the whole console
// text with the reviewed expected output. VANTREL_UPDATE_EXPECTED=1 rewrites
// the expected files instead (review the diff before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// Every run starts in kFixtures unless the caller sets a working directory, so fixture arguments
// such as "chain.pem" or the glob "*.c[er][rt]" resolve against this folder.
const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/fixtures";
const std::string kExpected = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/expected";

// Puts the binary path in front of the arguments and fixes the environment. TZ=UTC keeps printed
// times independent of the host zone. VANTREL_KEYSTORE_PASSWORD is removed so a value set in the
// developer's shell cannot open keystores and change the expected text. A working directory given
// by the caller is kept; only an empty one becomes kFixtures. Both parameters are taken by value,
// so these additions never reach the caller's objects.
ProcessResult run_vantrel(std::vector<std::string> args, ProcessOptions options = {}) {
  args.insert(args.begin(), VANTREL_BINARY);
  options.env.push_back({"TZ", "UTC"});
  options.unset_env.push_back("VANTREL_KEYSTORE_PASSWORD");
  if (options.cwd.empty()) options.cwd = kFixtures;
  return run_process(args, options);
}

// One golden run. name selects expected/<name>.txt and is also the test's display name, so it must
// be unique and made only of letters, digits and underscores. args follow the fixed prefix, and
// status is the expected exit code.
struct GoldenCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};

class ConsoleOutput : public ::testing::TestWithParam<GoldenCase> {};

// Each case gets --no-color and a pinned --date, so the text has no escape sequences and no expiry
// counts that depend on the day it runs. The compared text is stdout, followed by a "--- stderr
// ---" line and stderr only when stderr is non-empty. The update branch writes exactly this
// string, so a rewritten file matches on the next run.
TEST_P(ConsoleOutput, MatchesExpectedText) {
  const GoldenCase& c = GetParam();
  std::vector<std::string> args = {"--no-color", "--date", "2030-01-01"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProcessResult r = run_vantrel(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  std::string path = kExpected + "/" + c.name + ".txt";
  // In update mode the exit-status check above still applies, but the text comparison is skipped.
  // A rewrite therefore never fails against the old contents.
  if (const char* update = std::getenv("VANTREL_UPDATE_EXPECTED"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << r.out << (r.err.empty() ? "" : "--- stderr ---\n" + r.err);
    GTEST_SKIP() << "expected output rewritten: " << path;
  }
  EXPECT_EQ(r.out + (r.err.empty() ? "" : "--- stderr ---\n" + r.err), read_text(path));
}

// The lambda names each instance after GoldenCase::name, giving test names such as
// Fixtures/ConsoleOutput.MatchesExpectedText/chain_pem.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConsoleOutput,
    ::testing::Values(GoldenCase{"chain_pem", {"--file", "chain.pem"}, 0},
                      GoldenCase{"weak_crt", {"--file", "weak.crt"}, 0},
                      GoldenCase{"md5_der", {"--file", "md5.der"}, 0},
                      GoldenCase{"ed25519_cer", {"--file", "ed25519.cer"}, 0},
                      GoldenCase{"dsa_pem", {"--file", "dsa.pem"}, 0},
                      GoldenCase{"bundle_p7b", {"--file", "bundle.p7b"}, 0},
                      GoldenCase{"broken_ext_pem", {"--file", "broken_ext.pem"}, 0},
                      GoldenCase{"alias_filter", {"--file", "chain.pem", "--alias", "ISSUING"}, 0},
                      GoldenCase{"glob_multi", {"--file", "*.c[er][rt]", "--chaining", "serial"}, 0},
                      // Keystores through the real keytool.
                      GoldenCase{"keystore_p12", {"--file", "keystores/store.p12", "--password", "s3cret-p12"}, 0},
                      GoldenCase{"keystore_jks_default_password", {"--file", "keystores/app.jks"}, 0},
                      GoldenCase{"keystore_jceks_with_secret_key",
                                 {"--file", "keystores/keys.jceks", "--password", "s3cret-jceks"}, 0},
                      GoldenCase{"keystore_empty", {"--file", "keystores/empty.p12", "--password", "s3cret-p12"}, 0},
                      GoldenCase{"keystore_odd_aliases",
                                 {"--file", "keystores/odd.p12", "--password", "s3cret-p12", "--chaining", "both"}, 0},
                      GoldenCase{"keystore_weak_report", {"--file", "keystores/weak.jks", "--report", "--cmd"}, 0},
                      GoldenCase{"trust_store", {"--cacerts", "keystores/cacerts"}, 0}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST(Binary, ColourOnlyOnATerminalWithAUsableTerm) {
  // Output to a pipe: no escape sequences even without --no-color.
  ProcessOptions options;
  // The environment is replaced outright, and run_vantrel then appends TZ. A colour-capable TERM
  // alone must not bring colour when stdout is a pipe.
  options.env = {{"TERM", "xterm-256color"}};
  ProcessResult r = run_vantrel({"--file", "weak.crt", "--date", "2030-01-01"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Binary, QuietModeSilencesStdoutAndSummarisesOnStderr) {
  // "*.pem" in kFixtures is expected to match exactly three files, which the stderr summary must
  // report.
  ProcessResult r = run_vantrel({"--quiet", "--file", "*.pem", "--date", "2030-01-01"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vantrel: done — 3 files,"), std::string::npos) << r.err;
}

TEST(Binary, BadInputsGiveOneLineErrorsAndNoCrash) {
  TempDir t;
  std::string junk(1 << 20, '\0');
  // Fills 1 MiB with the bytes (i*7919+13) mod 251, so every byte value from 0 to 250 occurs. Each
  // extension must produce a one-line parse error and exit status 0, not a crash.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919u + 13u) % 251u);
  for (const char* name : {"junk.pem", "junk.der", "junk.crt", "junk.p7b"}) {
    std::string p = t.write(name, junk);
    ProcessResult r = run_vantrel({"--no-color", "--file", p});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_NE(r.out.find("❌ Error: could not parse"), std::string::npos) << name << r.out;
  }
  std::string big = t.file("big.pem");
  {
    std::ofstream o(big, std::ios::binary);
    // A 100 MiB file made of the same bytes checks that a large input ends in the same kind of
    // error line.
    for (int i = 0; i < 100; ++i) o << junk;
  }
  ProcessResult r = run_vantrel({"--no-color", "--file", big});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("❌ Error: could not parse DER certificate in " + big), std::string::npos);
}

TEST(Binary, CtrlCEndsTheRunWithStatus130) {
  TempDir t;
  std::string one = read_text(kFixtures + "/weak.crt");
  std::string bundle;
  // 40000 copies of one certificate make the run long enough for a SIGINT sent after 300 ms to
  // arrive mid-analysis. The expected status 130 is 128 plus SIGINT's number, 2.
  for (int i = 0; i < 40000; ++i) bundle += one;
  std::string p = t.write("many.crt", bundle);
  ProcessOptions o;
  o.sigint_after_ms = 300;
  ProcessResult r = run_vantrel({"--no-color", "--file", p}, o);
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.out.find("\n⚠  Warning: Interrupted by user (CTRL+C). Exiting.\n\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(Binary, UnreadableFileIsReportedAndTheRunGoesOn) {
  // Root reads every file, so the check runs the tool as an unprivileged user.
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  // Binary and file outside the build tree, which other users may not reach.
  testing::TempDir t(testing::TempDir::Reach::AllUsers);
  const std::string binary = t.file("vantrel");
  // The binary is copied out of the build tree into a folder every user can enter, so the
  // unprivileged user can execute it.
  std::filesystem::copy_file(VANTREL_BINARY, binary);
  std::string locked = t.write("locked.pem", testing::read_text(kFixtures + "/weak.crt"));
  // Owner read and write only, with root as the owner: uid 65534 can neither read the file nor
  // bypass that.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // setpriv switches to uid and gid 65534 and clears the supplementary groups before exec. The
  // options are built positionally: TZ=UTC, no names unset, working directory "/", and 0 for the
  // last field. This relies on ProcessOptions' field order.
  auto r = testing::run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 binary, "--no-color", "--file", locked},
                                {{{"TZ", "UTC"}}, {}, "/", 0});
  // Statuses 126 and 127 are taken to mean the unprivileged user could not execute the copied
  // binary. In that case the test is skipped instead of failed.
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the build tree is not reachable for other users";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("❌ Error: could not read " + locked + ": Permission denied\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vantrel
