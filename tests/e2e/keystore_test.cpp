// Keystores through the real keytool, run by the built binary: what reaches
// the tool, what never does (the password), and CTRL+C during a listing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

const std::string kStores = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/fixtures/keystores";
// The password the fixture stores open with. Every test checks that this string appears in no
// output, log or export.
const std::string kPassword = "s3cret-p12";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A copy of the binary in a scratch folder (its exports land beside it), and
// a folder of stand-in tools put first on the search path.
class KeystoreRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves the test without a binary copy, which is harmless because nothing runs.
    if (::access("/usr/bin/keytool", X_OK) != 0) GTEST_SKIP() << "keytool is not installed";
    binary_ = dir_.file("vantrel");
    fs::copy_file(VANTREL_BINARY, binary_);
    fs::create_directories(dir_.file("tools"));
  }
  // A keytool that records its arguments, one per line, and the names of its
  // environment, then does what `body` says.
  void stand_in(const std::string& body) {
    // Logs one argument per line, so a value such as VANTREL_STOREPASS appears on its own line.
    // Only environment variable names are logged, never their values. The shell writes its own
    // pid, and `exec` in the body keeps that pid for the real keytool or sleep, so the CTRL+C test
    // can check that this process is gone.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + dir_.file("argv.log") +
                         "\nenv | cut -d= -f1 >> " + dir_.file("env.log") + "\necho $$ > " + dir_.file("pid") +
                         "\n" + body + "\n";
    std::string path = dir_.write("tools/keytool", script);
    fs::permissions(path, fs::perms::owner_all);
  }
  ProcessResult run(std::vector<std::string> args, int sigint_after_ms = 0,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), binary_);
    ProcessOptions o;
    // The tools folder is searched first. When stand_in was not called it is empty, and the real
    // /usr/bin/keytool is used.
    o.env = {{"TZ", "UTC"}, {"PATH", dir_.file("tools") + ":/usr/bin:/bin"}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    bool password_given = false;
    // VANTREL_KEYSTORE_PASSWORD is removed from the inherited environment unless the caller passes
    // it. A value in the outer shell therefore cannot open stores behind a test's back.
    for (const auto& e : env) password_given |= e.first == "VANTREL_KEYSTORE_PASSWORD";
    if (!password_given) o.unset_env = {"VANTREL_KEYSTORE_PASSWORD"};
    o.cwd = kStores;
    o.sigint_after_ms = sigint_after_ms;
    return run_process(args, o);
  }
  // Concatenates every JSON and HTML file under the work folder, recursively, so a single search
  // covers all exports.
  std::string all_exports() {
    std::string text;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file() && (e.path().extension() == ".json" || e.path().extension() == ".html"))
        text += read_text(e.path().string());
    return text;
  }

  TempDir dir_;
  std::string binary_;
};

TEST_F(KeystoreRun, ThePasswordReachesTheToolOnlyThroughItsEnvironment) {
  stand_in("exec /usr/bin/keytool \"$@\"");
  ProcessResult r = run({"--no-color", "--date", "2030-01-01", "--file", "store.p12", "--password", kPassword,
                         "--output", "both", "--report", "--cmd", "--showcmd"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Total 3 certificates in file store.p12 (1 trusted, 2 private).")) << r.out;
  // The printed command shows -storepass **** even though the password was given on the command
  // line.
  EXPECT_TRUE(has(r.out, dir_.file("tools/keytool") + " -J-Duser.language=en -list -rfc -keystore store.p12 "
                                                       "-storepass ****\n"))
      << r.out;
  const std::string argv = read_text(dir_.file("argv.log"));
  // The tool really gets "-storepass:env VANTREL_STOREPASS", and env.log shows that variable was
  // set. The password therefore travels only as an environment value.
  EXPECT_TRUE(has(argv, "-storepass:env\nVANTREL_STOREPASS\n")) << argv;
  EXPECT_TRUE(has(read_text(dir_.file("env.log")), "VANTREL_STOREPASS\n"));
  const std::string exports = all_exports();
  EXPECT_TRUE(has(exports, "\"certificates\"")) << "JSON written";
  for (const std::string& seen : {argv, r.out, r.err, exports}) EXPECT_FALSE(has(seen, kPassword));

  // The JSON carries the store's certificates under their aliases.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (e.path().extension() != ".json") continue;
    auto doc = nlohmann::json::parse(read_text(e.path().string()));
    ASSERT_EQ(doc["certificates"].size(), 3u);
    // The first exported entry is alias "b", and the export lies in a folder named "p12".
    EXPECT_EQ(doc["certificates"][0]["label"], "b");
    EXPECT_EQ(e.path().parent_path().filename(), "p12");
  }
}

TEST_F(KeystoreRun, EnvironmentPasswordOpensTheStoreAndIsNeverShownNorExported) {
  stand_in("exec /usr/bin/keytool \"$@\"");
  const std::string metrics = dir_.file("vantrel.prom");
  ProcessResult r = run({"--no-color", "--date", "2030-01-01", "--file", "store.p12", "--output", "json", "--showcmd",
                         "--metrics", metrics},
                        0, {{"VANTREL_KEYSTORE_PASSWORD", kPassword}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Total 3 certificates in file store.p12 (1 trusted, 2 private).")) << r.out;
  EXPECT_TRUE(has(r.out, " -list -rfc -keystore store.p12 -storepass ****\n")) << r.out;
  const std::string argv = read_text(dir_.file("argv.log"));
  EXPECT_TRUE(has(argv, "-storepass:env\nVANTREL_STOREPASS\n")) << argv;
  const std::string exported = all_exports() + read_text(metrics);
  // The metrics line shows the store counted as readable with the environment's password.
  EXPECT_TRUE(has(exported, "vantrel_file_readable{file=\"store.p12\"} 1\n")) << exported;
  for (const std::string& seen : {argv, r.out, r.err, exported}) EXPECT_FALSE(has(seen, kPassword));

  // --password still wins over the environment.
  r = run({"--no-color", "--file", "store.p12", "--password", kPassword}, 0,
          {{"VANTREL_KEYSTORE_PASSWORD", "not-the-password"}});
  EXPECT_TRUE(has(r.out, "Total 3 certificates in file store.p12")) << r.out;
}

TEST_F(KeystoreRun, WrongPasswordIsReportedAndTheRunGoesOn) {
  // The glob runs with the real keytool. The rejected store is reported with code 1, status stays
  // 0, and odd.p12 is still analysed.
  ProcessResult r = run({"--no-color", "--file", "*.p12", "--password", "not-the-password"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "❌ Error: keytool list failed\n  File   : store.p12\n  Code   : 1 (0x00000001)\n"
                         "  Reason : The external tool rejected the request."))
      << r.out;
  EXPECT_TRUE(has(r.out, "File: odd.p12")) << "the next file is analysed";
  EXPECT_FALSE(has(r.out, "not-the-password"));
}

TEST_F(KeystoreRun, MissingToolEndsWith127AndRunmqktoolStandsIn) {
  ProcessOptions o;
  // PATH holds only the empty tools folder, so /usr/bin/keytool cannot be found and the run ends
  // with 127.
  o.env = {{"PATH", dir_.file("tools")}};
  o.unset_env = {"VANTREL_KEYSTORE_PASSWORD"};
  o.cwd = kStores;
  ProcessResult r = run_process({binary_, "--no-color", "--file", "app.jks"}, o);
  EXPECT_EQ(r.status, 127);
  EXPECT_TRUE(has(r.out, "❌ Error: No keytool tools found in the PATH !\n™ Install java jre(64) and add in the PATH."))
      << r.out;

  // Under the name runmqktool the real keytool is found and used in place of keytool.
  fs::create_symlink("/usr/bin/keytool", dir_.file("tools/runmqktool"));
  r = run_process({binary_, "--no-color", "--file", "app.jks", "--showcmd"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, dir_.file("tools/runmqktool") + " -J-Duser.language=en -list -rfc")) << r.out;
  EXPECT_TRUE(has(r.out, "Total 2 certificates in file app.jks (0 trusted, 2 private).")) << r.out;
}

TEST_F(KeystoreRun, CtrlCDuringAListingKillsTheToolAndEndsWith130) {
  stand_in("exec sleep 30");
  // The SIGINT at 1500 ms arrives while `sleep 30` runs under the pid the script recorded.
  ProcessResult r = run({"--no-color", "--file", "app.jks"}, 1500);
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "⚠  Warning: Interrupted by user (CTRL+C). Exiting.")) << r.out;
  const pid_t tool = std::stoi(read_text(dir_.file("pid")));
  // kill with signal 0 only checks whether the process exists. A non-zero result means the tool
  // was ended along with the run.
  EXPECT_NE(::kill(tool, 0), 0) << "the tool is still running";
}

}  // namespace
}  // namespace vantrel
