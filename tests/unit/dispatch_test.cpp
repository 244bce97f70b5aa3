/*
 * Unit tests for file-type detection, password choice and how single-file dispatch reports
 * unsupported or missing input. `detect_file_type` is checked directly. `_resolve_password` runs
 * against a `TestRun` context whose output stream captures every warning, so the tests can check
 * both the returned password and what was printed. The dispatch cases go through the full command
 * line and check exit status and error text.
 */
#include <gtest/gtest.h>

#include "app/core/config.h"
#include "app/core/console.h"
#include "app/run/dispatch.h"
#include "tests/support/cli_runner.h"
#include "tests/support/test_env.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

using testing::TempDir;

TEST(DetectFileType, ExtensionAndCanonicalMime) {
  // Each case pairs a path with the extension and MIME type expected from it. "certs/A.PEM" gives
  // ".pem", so the extension comes back lowercased. "-cacerts" maps to ".jks" while a bare
  // "cacerts" gets no extension. A dot in a directory name ("a.b/noext") does not count as an
  // extension.
  struct Case { const char* name; const char* ext; std::optional<std::string> mime; };
  const Case cases[] = {
      {"certs/A.PEM", ".pem", "application/pem-certificate-chain"},
      {"x.crt", ".crt", "application/pkix-cert"},
      {"x.P12", ".p12", "application/pkcs12"},
      {"x.p7b", ".p7b", std::nullopt},
      {"store/cacerts", "", std::nullopt},
      {"-cacerts", ".jks", std::nullopt},
      {"notes.txt", ".txt", "text/plain"},
      {"a.b/noext", "", std::nullopt},
  };
  for (const auto& c : cases) {
    FileType t = detect_file_type(c.name);
    // The name streamed after each expectation labels which case failed.
    EXPECT_EQ(t.ext, c.ext) << c.name;
    EXPECT_EQ(t.mime_from_extension, c.mime) << c.name;
  }
}

TEST(ResolvePassword, ByExtensionAndStashFile) {
  TempDir t;
  testing::TestRun run;
  const AnalysisContext& ctx = run.ctx;
  const std::ostringstream& o = run.out;
  const std::string DEFAULT_KEYSTORE_PASSWORD = run.settings.DEFAULT_KEYSTORE_PASSWORD;
  // A PEM file resolves to an empty password even when one is given. For .p12, a missing password
  // falls back to the settings default, but an explicit empty string is kept as given.
  EXPECT_EQ(_resolve_password(ctx, "a.pem", std::string("secret")), "");
  EXPECT_EQ(_resolve_password(ctx, "a.p12", std::nullopt), DEFAULT_KEYSTORE_PASSWORD);
  EXPECT_EQ(_resolve_password(ctx, "a.p12", std::string("")), "");
  EXPECT_EQ(_resolve_password(ctx, "a.jks", std::string("-stashed")), "-stashed");
  // None of the cases above print anything.
  EXPECT_EQ(o.str(), "");

  // With no k.sth beside k.kdb, the default is used and a warning is printed. That warning must
  // not contain the password itself.
  std::string kdb = t.write("k.kdb", "x");
  EXPECT_EQ(_resolve_password(ctx, kdb, std::nullopt), DEFAULT_KEYSTORE_PASSWORD);
  EXPECT_NE(o.str().find("⚠  No stash file found for k.kdb"), std::string::npos);
  EXPECT_EQ(o.str().find(DEFAULT_KEYSTORE_PASSWORD), std::string::npos) << "password shown";
  // Once k.sth exists next to the key database, the same call returns "-stashed" and names the
  // stash path it found.
  std::string sth = t.write("k.sth", "x");
  EXPECT_EQ(_resolve_password(ctx, kdb, std::nullopt), "-stashed");
  EXPECT_NE(o.str().find("🔑 Stash file detected automatically: " + sth + " — using -stashed"), std::string::npos);
}

TEST(ResolvePassword, EnvironmentPasswordComesBeforeTheDefaultForKeytoolStoresOnly) {
  TempDir t;
  testing::TestRun run;
  const std::string fallback = run.settings.DEFAULT_KEYSTORE_PASSWORD;
  const std::optional<std::string> env = std::string("from-env");
  const std::string kdb = t.write("k.kdb", "x");
  struct Case {
    std::string file;
    std::optional<std::string> given;
    std::string expected;
  };
  const Case cases[] = {
      {"a.p12", std::nullopt, "from-env"},
      {"a.jks", std::nullopt, "from-env"},
      {"store/cacerts", std::nullopt, "from-env"},  // the trust store
      {"a.p12", std::string("given"), "given"},     // --password wins
      {"a.p12", std::string(""), ""},
      {"a.pem", std::nullopt, ""},                  // takes no password
      // A key database's tool takes its password on the command line, where
      // other users can read it: the environment's never goes there.
      {kdb, std::nullopt, fallback},
  };
  // The environment password goes in as the fourth argument for every case.
  for (const auto& c : cases)
    EXPECT_EQ(_resolve_password(run.ctx, c.file, c.given, env), c.expected) << c.file;
  // The environment password is never printed, whichever case used it.
  EXPECT_EQ(run.out.str().find("from-env"), std::string::npos) << "password shown";
}

// Unsupported types still exit with status 0, while a missing path exits with 1. A .key file is
// reported as type "key" and an unknown extension as "None".
TEST(Dispatch, UnsupportedAndMissingFiles) {
  TempDir t;
  std::string txt = t.write("notes.txt", "hello");
  std::string key = t.write("server.key", "k");
  std::string odd = t.write("blob.zzqq", "k");

  auto r = testing::run_cli({"--no-color", "--file", txt});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("❌ Error: Unsupported file " + txt + " type text/plain !"), std::string::npos) << r.out;
  r = testing::run_cli({"--no-color", "--file", key});
  EXPECT_NE(r.out.find("type key !"), std::string::npos);
  r = testing::run_cli({"--no-color", "--file", odd});
  EXPECT_NE(r.out.find("type None !"), std::string::npos);

  r = testing::run_cli({"--no-color", "--file", t.file("missing.pem")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("❌ Error: File " + t.file("missing.pem") + " not found !"), std::string::npos);
  // Passing a directory to --file takes the same path as a missing file.
  r = testing::run_cli({"--no-color", "--file", t.path()});
  EXPECT_EQ(r.status, 1) << "a directory counts as not found";
}

}  // namespace
}  // namespace vantrel
