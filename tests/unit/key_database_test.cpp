// The key-database reader's commands and listings, and what a time-out or a
// CTRL+C during an export leaves behind (nothing), with a scripted tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/core/interrupt.h"
#include "app/formats/key_database.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

using V = std::vector<std::string>;

// Every operation gets a 60-second time-out. Passwords given with -pw are shown as **** in the
// display only, not in argv. A stash flag, in either letter case, is passed through as a flag in
// place of -pw. An operation the function does not know throws invalid_argument.
TEST(KdbCommands, VectorsAndDisplaysOfEveryOperation) {
  struct Case {
    std::string operation, password;
    V argv;
    std::string display;
  };
  const Case cases[] = {
      {"keydb-list", "pw1", {"/t", "-locale", "en", "-keydb", "-list", "-db", "k.kdb", "-pw", "pw1"},
       "/t -locale en -keydb -list -db k.kdb -pw ****"},
      {"cert-list", "-STASHED", {"/t", "-locale", "en", "-cert", "-list", "-db", "k.kdb", "-STASHED"},
       "/t -locale en -cert -list -db k.kdb -STASHED"},
      {"cert-extract", "pw1",
       {"/t", "-locale", "en", "-cert", "-extract", "-db", "k.kdb", "-pw", "pw1", "-label", "web server", "-format",
        "ascii", "-file", "/x/a.cer"},
       "/t -locale en -cert -extract -db k.kdb -pw **** -label web server -format ascii -file /x/a.cer"},
      {"certreq-list", "-stashed", {"/t", "-locale", "en", "-certreq", "-list", "-db", "k.kdb", "-stashed"},
       "/t -locale en -certreq -list -db k.kdb -stashed"},
      {"certreq-extract", "pw1",
       {"/t", "-locale", "en", "-certreq", "-extract", "-db", "k.kdb", "-pw", "pw1", "-label", "web server", "-target",
        "/x/a.csr"},
       "/t -locale en -certreq -extract -db k.kdb -pw **** -label web server -target /x/a.csr"},
  };
  for (const auto& c : cases) {
    // Only the certificate export writes a .cer file. The list operations never place the target
    // in argv.
    const std::string target = c.operation == "cert-extract" ? "/x/a.cer" : "/x/a.csr";
    ToolCommand cmd = _kdb_commands("/t", "k.kdb", c.password, c.operation, "web server", target);
    EXPECT_EQ(cmd.request.argv, c.argv) << c.operation;
    EXPECT_EQ(cmd.display, c.display) << c.operation;
    EXPECT_EQ(cmd.request.timeout, std::chrono::milliseconds(60000));
  }
  EXPECT_THROW(_kdb_commands("/t", "k.kdb", "pw", "cert-delete"), std::invalid_argument);
}

TEST(KdbListings, MarkersDefaultsBannersAndMetadata) {
  // The leading marker picks the table: "!" trusted, "-" personal, "*" default, "#" secret_key.
  // The marker must be followed by whitespace, so "-nolabel" is ignored, and surrounding spaces
  // are trimmed. Banner and unmarked lines are dropped.
  LabelTable certs = _parse_kdb_certs("Certificates found\n!  Root CA\n-\tweb server\n*  web server\n#  aes key\n"
                                      "-nolabel\n  !   spaced  \nplain line\n");
  EXPECT_EQ(certs, (LabelTable{{"trusted", {"Root CA", "spaced"}},
                               {"personal", {"web server"}},
                               {"default", {"web server"}},
                               {"secret_key", {"aes key"}}}));
  // After the banner, each non-blank line is one request label, trimmed.
  EXPECT_EQ(_parse_kdb_csrs("Certificates requests found\n\nnew web\n  new api  \n"),
            (LabelTable{{"csr", {"new web", "new api"}}}));
  // Only the file-format and expiry lines are kept, with trailing spaces removed. The banner and
  // the indented password line are dropped.
  EXPECT_EQ(_extract_kdb_info("5724-H72 banner\nKDB file format: CMS\n KDB password ignored\nKDB password expiry time: "
                              "Sun Mar 15 12:00:00 2026  \n"),
            (V{"KDB file format: CMS", "KDB password expiry time: Sun Mar 15 12:00:00 2026"}));
}

// A run whose export does not finish: the private export folder goes too.
class KdbExportsLeaveNothing : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR points at a fresh directory, so any export folder is created there and can be checked
    // for leftovers. The previous value is restored in TearDown.
    if (const char* v = std::getenv("TMPDIR")) saved_ = v;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    run_.runner.install("runmqakm");
    // The scripted answers are used in the order commands are run: the database info first, then a
    // certificate listing with two personal labels.
    run_.runner.push_exit(0, "KDB file format: CMS\nKDB password does not expire.\n");
    run_.runner.push_exit(0, "-  web\n-  api\n");
  }
  void TearDown() override {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  TempDir tmp_;
  TestRun run_;
  std::optional<std::string> saved_;
};

TEST_F(KdbExportsLeaveNothing, TimeOutOfAnExport) {
  // The first export times out. The next answer is consumed by the requests listing, so no further
  // export runs after the time-out.
  run_.runner.push_timeout();
  run_.runner.push_exit(0, "No certificate requests were found\n");
  process_kdb(run_.ctx, "k.kdb", "pw-9", ".kdb");
  const std::string out = run_.out.str();
  EXPECT_NE(out.find("\n❌ Error: could not process certificates in k.kdb: Command '/fake/bin/runmqakm -locale en "
                     "-cert -extract -db k.kdb -pw **** -label api -format ascii -file "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("timed out after 60 seconds\n\nRequests list in progress... for file k.kdb."), std::string::npos)
      << out;
  // The password must not appear anywhere in the output.
  EXPECT_EQ(out.find("pw-9"), std::string::npos);
  // The export folder is removed even though the export never finished.
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(KdbExportsLeaveNothing, CtrlCDuringAnExport) {
  // The interrupt is the answer to the third command, the first export. It must propagate as
  // Interrupted.
  run_.runner.push_interrupt();
  EXPECT_THROW(process_kdb(run_.ctx, "k.kdb", "pw-9", ".kdb"), Interrupted);
  // The three commands are the info query, the certificate listing and one export.
  ASSERT_EQ(run_.runner.requests().size(), 3u);
  const std::string target = run_.runner.requests().back().argv.back();
  // The export's -file target sits in a vantrel_ folder directly under TMPDIR, and that folder
  // must be gone once the exception has escaped.
  EXPECT_EQ(fs::path(target).parent_path().parent_path(), fs::path(tmp_.path()));
  EXPECT_TRUE(fs::path(target).filename().string().starts_with("vantrel_")) << target;
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

}  // namespace
}  // namespace vantrel
