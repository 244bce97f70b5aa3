/*
 * Tests the pages that hold the dynamic help and examples text: where _generate_dynamic_doc_html
 * writes them, how it names them and escapes their text, and what it prints and returns when the
 * file cannot be written. A last test checks that the captured examples text is byte for byte what
 * the examples printer writes to the console. HelpPages gives the export fixture a separate base
 * directory, so pages can be told apart from files under the output root.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run/cli.h"
#include "app/output/exports.h"
#include "tests/unit/export_fixture.h"

namespace vantrel {
namespace {

using testing::read_text;

// The pages go below the base directory, not the output root.
class HelpPages : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    // Set after the base SetUp, on the same settings object the run uses.
    settings_.base_dir = base_.path();
  }
  testing::TempDir base_;
};

TEST_F(HelpPages, PageGoesUnderHtmlOfTheBaseDirectoryWithPlainEscapedText) {
  _ctx._remote_hostname = "alpha";
  _ctx.reference_date = kDec31;  // plays no part in the name
  // The name is built from the host, the page kind and the fixed clock to the minute
  // (20260315_14H05). ANSI colour codes are stripped, and <, > and & are escaped in the body.
  std::string path = _generate_dynamic_doc_html(_ctx, "help", "--help", "\x1b[94musage: <prog> [--a & b]\x1b[0m\nnext\n", "help");
  EXPECT_EQ(path, base_.path() + "/html/alpha_vantrel_help_20260315_14H05.html");
  EXPECT_FALSE(std::filesystem::exists(root() + "/html"));  // never the configured output root
  std::string page = read_text(path);
  EXPECT_NE(page.find("<title>vantrel — help</title>"), std::string::npos);
  EXPECT_NE(page.find("Host: alpha &nbsp;|&nbsp; Source: dynamic --help</p>"), std::string::npos);
  EXPECT_NE(page.find("<h2><span class=\"badge\">HELP</span> Dynamic output</h2>"), std::string::npos);
  EXPECT_NE(page.find("<pre><code>usage: &lt;prog&gt; [--a &amp; b]\nnext\n</code></pre>"), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);

  // Same minute: the second page replaces the first.
  std::string again = _generate_dynamic_doc_html(_ctx, "help", "--help", "second", "help");
  EXPECT_EQ(again, path);
  EXPECT_NE(read_text(path).find("second"), std::string::npos);
}

TEST_F(HelpPages, UnwritablePageGivesOneRedLineAndEmptyResult) {
  // A folder at the page's exact path makes the write fail. The function then prints one line with
  // the system's error text and returns an empty string.
  std::filesystem::create_directories(base_.path() + "/html/alpha_vantrel_examples_20260315_14H05.html");
  _ctx._remote_hostname = "alpha";
  EXPECT_EQ(_generate_dynamic_doc_html(_ctx, "examples", "--examples", "x", "examples"), "");
  EXPECT_EQ(out_.str(), "❌ Cannot write HTML doc to " + base_.path() +
                            "/html/alpha_vantrel_examples_20260315_14H05.html: Is a directory\n");
}

TEST_F(HelpPages, CaptureReturnsWhatTheExamplesPrinterWrites) {
  // With the built-in palette set, the capture must give the same bytes as the console output,
  // colour codes included.
  run_.console.set_colors(builtin_palette());
  examples_to_use(run_.console, "vantrel");
  EXPECT_EQ(_capture_examples_text(run_.console.colors(), "vantrel"), out_.str());
  EXPECT_EQ(err_.str(), "");
}

}  // namespace
}  // namespace vantrel
