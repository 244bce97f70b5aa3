/*
 * Tests the quiet summary exporters, which turn a list of per-file analysis counters into a JSON
 * or HTML report under the output root and return its path. Each test fills FileAnalysisStats
 * records, calls a generator, reads the written file back, and checks the totals, per-file status
 * and type, and rendering details. A file's status is ERROR when it has errors, otherwise WARNING
 * when it has warnings, otherwise OK. Its type is the upper-cased extension, or FILE when there is
 * none. Every generated path must also be appended to the context's output file list.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/output/exports.h"
#include "tests/unit/export_fixture.h"

namespace vantrel {
namespace {

using testing::read_text;

// A plain substring test, so the HTML checks match fragments whatever markup surrounds them.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class SummaryFiles : public ExportTest {};

TEST_F(SummaryFiles, JsonSummaryTotalsAndPerFileRecords) {
  // With a reference date set, the date stamp in the file name follows it rather than the
  // generation time shown in generated_at.
  _ctx.reference_date = kDec31;
  // Fields are path, certificates, warnings, errors and remediation actions. The totals sum them
  // to 6, 3, 4 and 3, and files_with_warnings counts b.p12 and noext.
  std::vector<FileAnalysisStats> stats = {
      {"/srv/a.KDB", 3, 0, 0, 0}, {"/srv/b.p12", 2, 2, 0, 1}, {"/srv/noext", 1, 1, 4, 2}};
  std::string path = generate_quiet_summary_json(_ctx, "/srv", stats);
  EXPECT_EQ(path, root() + "/summary/json/server01_vantrel_summary_20261231_14H05.json");
  auto doc = nlohmann::ordered_json::parse(read_text(path));
  // Both sides go through ordered_json, so key order is checked as well as the values.
  EXPECT_EQ(doc.dump(), nlohmann::ordered_json::parse(R"json({
    "source": "/srv", "hostname": "server01", "generated_at": "2026-03-15T14:05:09.123456+00:00",
    "reference_date": "2026-12-31",
    "totals": {"files": 3, "certificates": 6, "warnings": 3, "errors": 4, "remediation_actions": 3,
               "files_with_warnings": 2, "files_with_errors": 1},
    "files": [
      {"file": "a.KDB", "type": "KDB", "path": "/srv/a.KDB", "certificates": 3, "warnings": 0, "errors": 0,
       "remediation_actions": 0, "status": "OK"},
      {"file": "b.p12", "type": "P12", "path": "/srv/b.p12", "certificates": 2, "warnings": 2, "errors": 0,
       "remediation_actions": 1, "status": "WARNING"},
      {"file": "noext", "type": "FILE", "path": "/srv/noext", "certificates": 1, "warnings": 1, "errors": 4,
       "remediation_actions": 2, "status": "ERROR"}]})json").dump());
  EXPECT_EQ(_ctx._output_files, std::vector<std::string>{path});
  // The quiet export writes nothing to the captured console stream.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(SummaryFiles, HtmlSummaryCardsRingBarsAndEscapedNames) {
  std::vector<FileAnalysisStats> stats = {{"/srv/ok1.pem", 8, 0, 0, 0}, {"/srv/ok2.pem", 1, 0, 0, 0},
                                          {"/srv/ok3.pem", 1, 0, 0, 0}, {"/srv/w1.pem", 1, 2, 0, 0},
                                          {"/srv/w2.pem", 1, 1, 0, 0},  {"/srv/<e>&1.jks", 1, 1, 3, 2},
                                          {"/srv/e2", 1, 0, 1, 1}};
  std::string path = generate_quiet_summary_html(_ctx, "<dir>", stats);
  EXPECT_EQ(path, root() + "/summary/html/server01_vantrel_summary_20260315_14H05.html");
  // Ring stops add up the rounded segment widths. 3/7 of 360 gives 154.29, adding 2/7 (102.86)
  // gives 257.15, and adding it again reaches 360.01, after which a grey segment closes at 360deg.
  std::string page = read_text(path);
  // 3 OK, 2 warning-only, 2 in error out of 7 files.
  EXPECT_TRUE(contains(page, "conic-gradient(#0077bb 0deg 154.29deg, #ffaa00 154.29deg 257.15deg, "
                             "#cc3311 257.15deg 360.01deg, #45475a 360.01deg 360deg)"));
  EXPECT_TRUE(contains(page, ">OK: 3 file(s)<"));
  // WARNING counts only warning-only files, so <e>&1.jks, which also has a warning, is counted
  // under ERROR.
  EXPECT_TRUE(contains(page, ">WARNING: 2 file(s)<"));
  EXPECT_TRUE(contains(page, ">ERROR: 2 file(s)<"));
  EXPECT_TRUE(contains(page, "<div class=\"num\">7</div><div class=\"label\">Files</div>"));
  // The warnings card counts every file with warnings: 2+1+1 = 4 across w1, w2 and <e>&1.jks.
  EXPECT_TRUE(contains(page, "<div class=\"num\">4</div><div class=\"label\">Warnings in 3 file(s)</div>"));
  EXPECT_TRUE(contains(page, "<div class=\"num\">4</div><div class=\"label\">Errors in 2 file(s)</div>"));
  // Bars are scaled to the largest counter of any file (8).
  EXPECT_TRUE(contains(page, "<span class=\"bar bar-cert\" style=\"width:100.0%\"></span></span>8</td>"));
  // 3 errors against the maximum of 8 gives 37.5%, and a single warning gives 12.5%.
  EXPECT_TRUE(contains(page, "<span class=\"bar bar-err\" style=\"width:37.5%\"></span></span>3</td>"));
  EXPECT_TRUE(contains(page, "<span class=\"bar bar-warn\" style=\"width:12.5%\"></span></span>1</td>"));
  // The source argument, the file name and the full path are all HTML-escaped.
  EXPECT_TRUE(contains(page, "Source: &lt;dir&gt;"));
  EXPECT_TRUE(contains(page, "<td>&lt;e&gt;&amp;1.jks</td><td><span class=\"badge badge-type\">JKS</span></td>"
                             "<td class=\"dn\">/srv/&lt;e&gt;&amp;1.jks</td>"));
  EXPECT_TRUE(contains(page, "<span class=\"badge error\">ERROR</span>"));
  EXPECT_TRUE(contains(page, "<span class=\"badge warning\">WARNING</span>"));
  EXPECT_TRUE(contains(page, "<span class=\"badge badge-type\">FILE</span>"));
  // No raw, unescaped name survives anywhere in the page.
  EXPECT_FALSE(contains(page, "<e>"));
  EXPECT_FALSE(contains(page, "No files processed."));
}

TEST_F(SummaryFiles, NoFilesGivesEmptyTablesAndAZeroRing) {
  std::string page = read_text(generate_quiet_summary_html(_ctx, "unknown", {}));
  // Both the five-column and eight-column tables get a placeholder row when stats is empty.
  EXPECT_TRUE(contains(page, "<tr><td colspan=\"5\">No files processed.</td></tr>"));
  EXPECT_TRUE(contains(page, "<tr><td colspan=\"8\">No files processed.</td></tr>"));
  // With zero files every coloured segment collapses to 0deg and the grey segment fills the whole
  // ring.
  EXPECT_TRUE(
      contains(page, "conic-gradient(#0077bb 0deg 0deg, #ffaa00 0deg 0deg, #cc3311 0deg 0deg, #45475a 0deg 360deg)"));
  auto doc = nlohmann::json::parse(read_text(generate_quiet_summary_json(_ctx, "unknown", {})));
  EXPECT_EQ(doc["totals"]["files"], 0);
  EXPECT_TRUE(doc["files"].empty());
  // One entry per generator call, the HTML file first and then the JSON file.
  EXPECT_EQ(_ctx._output_files.size(), 2u);
}

}  // namespace
}  // namespace vantrel
