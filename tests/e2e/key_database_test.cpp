// Key databases through the built binary and a stand-in for the
// key-database tool (tests/support/kdb_tool_stand_in.sh), which checks the
// argument vectors it is given.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

const std::string kDatabases = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/fixtures/kdb";
const std::string kExpected = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/expected";
// The tool script linked into bin under a tool name. It logs its argument vectors to
// KDB_STAND_IN_LOG, which calls() reads.
const std::string kStandIn = std::string(VANTREL_SOURCE_DIR) + "/tests/support/kdb_tool_stand_in.sh";
const std::string kPassword = "S3cret-kdb";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A copy of the binary (exports land beside it), the stand-in on the search
// path under one of the tool names, and a private TMPDIR that must end empty.
class KeyDatabaseRun : public ::testing::Test {
 protected:
  // Runs before each test: the copied binary, an empty bin and tmp, and one tool name installed.
  // Tests that need another name call install again.
  void SetUp() override {
    binary_ = dir_.file("vantrel");
    fs::copy_file(VANTREL_BINARY, binary_);
    fs::create_directories(dir_.file("bin"));
    fs::create_directories(dir_.file("tmp"));
    install("runmqakm");
  }
  // Deletes every entry in bin before linking, so exactly one tool name is on PATH. This is what
  // makes EveryToolNameIsFoundAlone test each name by itself.
  void install(const std::string& name) {
    for (const auto& e : fs::directory_iterator(dir_.file("bin"))) fs::remove(e.path());
    fs::create_symlink(kStandIn, dir_.file("bin/" + name));
  }
  // bin comes first on PATH, ahead of /usr/bin:/bin. TMPDIR points to the private tmp folder,
  // which is checked after every run, including interrupted ones, so a leftover export fails the
  // test that caused it. Caller variables are appended after the fixed ones.
  ProcessResult run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                    int sigint_after_ms = 0) {
    args.insert(args.begin(), {binary_, "--no-color", "--date", "2030-01-01"});
    ProcessOptions o;
    o.env = {{"TZ", "UTC"},
             {"PATH", dir_.file("bin") + ":/usr/bin:/bin"},
             {"TMPDIR", dir_.file("tmp")},
             {"KDB_STAND_IN_LOG", dir_.file("calls.log")}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = kDatabases;
    o.sigint_after_ms = sigint_after_ms;
    ProcessResult r = run_process(args, o);
    EXPECT_TRUE(fs::is_empty(dir_.file("tmp"))) << "an export or its folder was left behind";
    return r;
  }
  // Returns "" when the tool never ran and so wrote no log. MissingStashStopsBeforeAnyToolRun
  // depends on this.
  std::string calls() { return fs::exists(dir_.file("calls.log")) ? read_text(dir_.file("calls.log")) : ""; }
  // The console text without what changes from run to run: the scratch
  // folder, the private export folder's random name, the export's time.
  std::string normalised(std::string text) {
    // The private export folder's random six-character suffix becomes XXXXXX.
    text = std::regex_replace(text, std::regex("vantrel_[A-Za-z0-9]{6}/"), "vantrel_XXXXXX/");
    // For example "_20300101_12H05.json" becomes "_DATE_TIME.json".
    text = std::regex_replace(text, std::regex("_[0-9]{8}_[0-9]{2}H[0-9]{2}\\.json"), "_DATE_TIME.json");
    // Searches from the start after each replacement. This ends because "$WORK" never contains the
    // work path.
    for (size_t at; (at = text.find(dir_.path())) != std::string::npos;) text.replace(at, dir_.path().size(), "$WORK");
    return text;
  }
  void expect_text(const std::string& name, const std::string& text) {
    std::string path = kExpected + "/" + name + ".txt";
    // Update mode writes the normalised text and returns without comparing it.
    if (const char* update = std::getenv("VANTREL_UPDATE_EXPECTED"); update && *update == '1') {
      std::ofstream(path, std::ios::binary) << normalised(text);
      return;
    }
    EXPECT_EQ(normalised(text), read_text(path)) << name;
  }

  TempDir dir_;
  std::string binary_;
};

TEST_F(KeyDatabaseRun, PasswordAndStashModesShowTheWholeDatabase) {
  ProcessResult r = run({"--file", "keys.kdb", "--password", kPassword, "--output", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_text("kdb_password", r.out);
  EXPECT_FALSE(has(r.out + r.err, kPassword));
  // Walks every .json under the work folder. The export is expected in a folder named "kdb", with
  // the five labels in listing order, exactly one warning, and no trace of the password.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (e.path().extension() != ".json") continue;
    auto doc = nlohmann::json::parse(read_text(e.path().string()));
    EXPECT_FALSE(has(doc.dump(), kPassword));
    std::vector<std::string> labels;
    for (const auto& c : doc["certificates"]) labels.push_back(c["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Fixture KDB Root", "client", "web server", "new api", "new web"}));
    EXPECT_EQ(doc["warnings"].size(), 1u) << "the secret key could not be exported";
    EXPECT_EQ(e.path().parent_path().filename(), "kdb");
  }

  r = run({"--file", "keys.kdb", "--stashed", "--showcmd"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_text("kdb_stashed", r.out);
  // The log holds tab-separated argument vectors. In stashed mode the tool gets -stashed and no
  // password argument.
  EXPECT_TRUE(has(calls(), "runmqakm\t-locale\ten\t-keydb\t-list\t-db\tkeys.kdb\t-stashed\n")) << calls();
}

TEST_F(KeyDatabaseRun, EveryToolNameIsFoundAlone) {
  for (const char* name : {"runmqakm", "runmqckm", "gsk8capicmd_64", "gsk8capicmd", "gsk7cmd", "GSKCapiCmd"}) {
    install(name);
    ProcessResult r = run({"--file", "forever.kdb", "--password", kPassword, "--showcmd"});
    EXPECT_EQ(r.status, 0) << name << r.out;
    // The printed command masks the password as ****, whichever name was found.
    EXPECT_TRUE(has(r.out, dir_.file("bin") + "/" + name + " -locale en -keydb -list -db forever.kdb -pw ****\n"))
        << name << r.out;
    EXPECT_TRUE(has(r.out, "1 Certificate found.")) << name;
  }
  fs::remove(dir_.file("bin/GSKCapiCmd"));
  ProcessResult r = run({"--file", "forever.kdb", "--password", kPassword});
  // With bin emptied, no tool name can be found and the run ends with status 127.
  EXPECT_EQ(r.status, 127);
  EXPECT_TRUE(has(r.out, "❌ Error: No GSKit/runmqakm/runmqckm tools found in the PATH !\n"
                         "™ Install GSKit or IBM MQ utilities and add in the PATH."))
      << r.out;
}

TEST_F(KeyDatabaseRun, MissingStashStopsBeforeAnyToolRun) {
  ProcessResult r = run({"--file", "expired.kdb", "--stashed"});
  EXPECT_EQ(r.status, 1);
  // Status 1 together with an empty log shows the stash file is checked before any tool is
  // started.
  EXPECT_TRUE(has(r.out, "❌ Error: With parameter -stashed file expired.sth must be exist !")) << r.out;
  EXPECT_EQ(calls(), "");
}

TEST_F(KeyDatabaseRun, EmptyListingsFailedExportsAndExpiryVerdicts) {
  // No certificates: the tool's words in yellow, and the requests still come.
  ProcessResult r = run({"--file", "empty.kdb", "--password", kPassword});
  EXPECT_TRUE(has(r.out, "No certificates were found.")) << r.out;
  EXPECT_TRUE(has(r.out, "📄 Request 1: new web")) << r.out;

  // One export fails: reported, a warning of the file, the others analysed.
  r = run({"--file", "failing.kdb", "--password", kPassword});
  EXPECT_TRUE(has(r.out, "❌ Error: runmqakm cert-extract failed\n  File   : failing.kdb\n  Label  : client\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  ⚠️ Warning: cert-extract skipped for label 'client' in failing.kdb\n")) << r.out;
  EXPECT_TRUE(has(r.out, "📄 Certificate 2: CN=web.example.org")) << r.out;

  struct Case {
    std::string file, date, locale, expected;
  };
  // Worked numbers: expired.kdb ran out exactly 365 days before 2030-01-01, and keys.kdb runs out
  // 17 days and 12 hours after 2029-12-20. The fr_FR case checks only the prefix, so the locale
  // must not translate this message.
  const Case cases[] = {
      {"expired.kdb", "2030-01-01", "C", "❌ Error: keystore expired.kdb expired 365 days, 0 hours, 0 minutes ago."},
      {"keys.kdb", "2029-12-20", "C", "⚠️ Warning: keystore keys.kdb will expire in 17 days, 12 hours, 0 minutes."},
      {"keys.kdb", "2029-12-20", "fr_FR.UTF-8", "⚠️ Warning: keystore keys.kdb will expire in 17 days"},
      {"forever.kdb", "2030-01-01", "C", "KDB password does not expire.\n\n"},
      {"odd.kdb", "2030-01-01", "C", "⚠  Warning: unrecognised KDB expiry date format: '2030-03-15' — skipped.\n"},
  };
  for (const auto& c : cases) {
    r = run({"--file", c.file, "--password", kPassword, "--date", c.date}, {{"LC_ALL", c.locale}});
    EXPECT_EQ(r.status, 0) << c.file;
    EXPECT_TRUE(has(r.out, c.expected)) << c.file << " " << c.locale << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "📄 Certificate 1: ")) << "the database is still read: " << c.file;
  }
  r = run({"--file", "keys.kdb", "--password", kPassword, "--date", "2029-12-20"});
  EXPECT_TRUE(has(r.out, "Summary 2 warnings:")) << "the expiry verdict is filed with the skipped export\n" << r.out;
}

TEST_F(KeyDatabaseRun, WrongPasswordAndCtrlCLeaveNothingBehind) {
  ProcessResult r = run({"--file", "keys.kdb", "--password", "wrong"});
  // A rejected password is reported but still ends the run with status 0. Each of the three
  // listing steps fails and is reported separately.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "❌ Error: runmqakm keydb-list failed\n  File   : keys.kdb\n  Code   : 1 (0x00000001)")) << r.out;
  EXPECT_TRUE(has(r.out, "❌ Error: runmqakm cert-list failed")) << "each step on its own";
  EXPECT_TRUE(has(r.out, "❌ Error: runmqakm certreq-list failed"));

  // KDB_STAND_IN_SLEEP keeps the tool busy, so the SIGINT at 1500 ms arrives during a tool run.
  // run() then still requires tmp to be empty.
  r = run({"--file", "keys.kdb", "--password", kPassword}, {{"KDB_STAND_IN_SLEEP", "30"}}, 1500);
  EXPECT_EQ(r.status, 130) << r.out;
}

}  // namespace
}  // namespace vantrel
