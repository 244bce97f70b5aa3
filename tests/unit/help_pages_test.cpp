#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/core/cli.h"
#include "app/output/exports.h"
#include "tests/unit/export_fixture.h"

namespace vantrel {
namespace {

using testing::read_text;

// The base directory comes from the launcher's environment protocol.
class HelpPages : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    ::setenv("TAVRIX_ONEFILE_PARENT", "1", 1);
    ::setenv("TAVRIX_ONEFILE_DIRECTORY", base_.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVRIX_ONEFILE_PARENT");
    ::unsetenv("TAVRIX_ONEFILE_DIRECTORY");
    ExportTest::TearDown();
  }
  testing::TempDir base_;
};

TEST_F(HelpPages, PageGoesUnderHtmlOfTheBaseDirectoryWithPlainEscapedText) {
  _ctx._remote_hostname = "alpha";
  _ctx.reference_date = kDec31;  // plays no part in the name
  std::string path = _generate_dynamic_doc_html("help", "--help", "\x1b[94musage: <prog> [--a & b]\x1b[0m\nnext\n", "help");
  EXPECT_EQ(path, base_.path() + "/html/alpha_vantrel_help_20260315_14H05.html");
  EXPECT_FALSE(std::filesystem::exists(root() + "/html"));  // never the configured output root
  std::string page = read_text(path);
  EXPECT_NE(page.find("<title>vantrel — help</title>"), std::string::npos);
  EXPECT_NE(page.find("Host: alpha &nbsp;|&nbsp; Source: dynamic --help</p>"), std::string::npos);
  EXPECT_NE(page.find("<h2><span class=\"badge\">HELP</span> Dynamic output</h2>"), std::string::npos);
  EXPECT_NE(page.find("<pre><code>usage: &lt;prog&gt; [--a &amp; b]\nnext\n</code></pre>"), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);

  // Same minute: the second page replaces the first.
  std::string again = _generate_dynamic_doc_html("help", "--help", "second", "help");
  EXPECT_EQ(again, path);
  EXPECT_NE(read_text(path).find("second"), std::string::npos);
}

TEST_F(HelpPages, UnwritablePageGivesOneRedLineAndEmptyResult) {
  std::filesystem::create_directories(base_.path() + "/html/alpha_vantrel_examples_20260315_14H05.html");
  _ctx._remote_hostname = "alpha";
  EXPECT_EQ(_generate_dynamic_doc_html("examples", "--examples", "x", "examples"), "");
  EXPECT_EQ(out_.str(), "❌ Cannot write HTML doc to " + base_.path() +
                            "/html/alpha_vantrel_examples_20260315_14H05.html: Is a directory\n");
}

TEST_F(HelpPages, CaptureReturnsWhatTheExamplesPrinterWritesAndRestoresStreams) {
  std::ostringstream direct;
  set_console_streams(&direct, &err_);
  examples_to_use("vantrel");
  set_console_streams(&out_, &err_);

  std::string captured = _capture_examples_text("vantrel");
  EXPECT_EQ(captured, direct.str());
  out() << "after";
  err() << "err";
  EXPECT_EQ(out_.str(), "after");
  EXPECT_EQ(err_.str(), "err");
}

}  // namespace
}  // namespace vantrel
