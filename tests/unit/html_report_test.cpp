/*
 * Unit tests for the HTML report: first the escaping helper, then each cell and row builder called
 * directly with small hand-made inputs, then whole pages written through generate_html_output into
 * the ExportTest fixture's output root. The cell tests compare exact markup, so any change to
 * class names, attribute order or separators in the builders must be mirrored here. The page tests
 * read the written file back and check that hostile text appears only in escaped form, that the
 * cacerts and reference-date badges appear only when set, and that the path is recorded in the
 * context and announced on the fixture's stream.
 */
#include <gtest/gtest.h>

#include "app/output/exports.h"
#include "app/output/html_escape.h"
#include "app/output/html_report.h"
#include "tests/unit/export_fixture.h"

namespace vantrel {
namespace {

using testing::read_text;

// Substring check, used where a whole row or page is too long to compare exactly.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(HtmlEscape, EscapesMarkupAndQuotesAndRepairsBadBytes) {
  // All five markup characters map to entities; the single quote gets the hex numeric form rather
  // than a named entity.
  EXPECT_EQ(html_escape("<a href=\"x\">R&D 'q'</a>"), "&lt;a href=&quot;x&quot;&gt;R&amp;D &#x27;q&#x27;&lt;/a&gt;");
  // Valid two-, three- and four-byte UTF-8 passes unchanged, so bytes above 0x7F are not escaped
  // as such.
  EXPECT_EQ(html_escape("é 東京 🔑"), "é 東京 🔑");
  // Invalid bytes, truncated sequences, overlong forms, surrogates and
  // control characters become U+FFFD; tab and newline stay.
  EXPECT_EQ(html_escape(std::string("a\xff\xc3", 3)), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  // An overlong two-byte form is never decoded to a markup character: each rejected byte gives its
  // own replacement, two here.
  EXPECT_EQ(html_escape("\xC0\xBC"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // An encoded surrogate also gives one replacement per byte, three in all, not one for the
  // sequence.
  EXPECT_EQ(html_escape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Explicit lengths and an appended NUL keep the zero byte in the input. Counting after the
  // newline: ESC, DEL, the two-byte C1 control and NUL give four replacements, so a well-formed C1
  // sequence becomes one replacement, not two.
  EXPECT_EQ(html_escape(std::string("\x01\t\n\x1b\x7f\xC2\x85", 7) + std::string(1, '\0')),
            "\xEF\xBF\xBD\t\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HtmlCells, HeBadgesListsAndConstraints) {
  // A missing value and an empty string both give empty output.
  EXPECT_EQ(_he(std::nullopt), "");
  EXPECT_EQ(_he(std::string()), "");
  EXPECT_EQ(_he(std::string("a&b")), "a&amp;b");

  // Three states map to three badge classes; the unknown state shows None.
  EXPECT_EQ(_ca_badge(true), "<span class=\"badge badge-ca\">CA</span>");
  EXPECT_EQ(_ca_badge(false), "<span class=\"badge badge-leaf\">Leaf</span>");
  EXPECT_EQ(_ca_badge(std::nullopt), "<span class=\"badge badge-none\">None</span>");

  // With the weak flag set, the title names both the key's size and the minimum passed in.
  EXPECT_EQ(_key_badge(1024, "RSA", true, 2048),
            "<span class=\"badge badge-weak\" title=\"⚠ Security risk — 1024-bit key is below minimum 2048 bits\">"
            "⚠ 1024-bit RSA</span>");
  // The minimum shown comes from the argument: 3072 passed in appears as 3072.
  EXPECT_TRUE(contains(_key_badge(1048, "DSA", true, 3072), "below minimum 3072 bits"));
  // The flag alone chooses the badge: 1536 is below 2048, yet a false flag gives the green "Key
  // size OK" badge.
  EXPECT_EQ(_key_badge(1536, "RSA", false, 2048),
            "<span class=\"badge badge-green\" title=\"Key size OK\">1536-bit RSA</span>");

  // An empty list gives a "none" badge; items are escaped and joined by <br> with no trailing
  // break.
  EXPECT_EQ(_list_html({}), "<span class=\"badge badge-none\">none</span>");
  EXPECT_EQ(_list_html({"a<b", "c"}), "a&lt;b<br>c");

  SubjectAltNames san;
  EXPECT_EQ(_san_html(san), "<span class=\"badge badge-none\">none</span>");
  // URI is set before DNS but printed after it, so output order follows the kind of name, DNS
  // first; values are escaped.
  san.uri = {"https://x/?a=1&b=2"};
  san.dns = {"a.example", "b.example"};
  EXPECT_EQ(_san_html(san),
            "<span class=\"badge badge-leaf\">DNS</span> a.example<br><span class=\"badge badge-leaf\">DNS</span> "
            "b.example<br><span class=\"badge badge-leaf\">URI</span> https://x/?a=1&amp;b=2");

  // A default constraints value counts as absent. When present, a missing path length drops its
  // line, while a missing CA flag prints None.
  EXPECT_EQ(_basic_constraints_html({}), "<span class=\"badge badge-red\">absent</span>");
  EXPECT_EQ(_basic_constraints_html({true, true, 0}),
            "<span class=\"badge badge-ca\">present</span><br>CA: True<br>PathLength: 0");
  EXPECT_EQ(_basic_constraints_html({true, std::nullopt, std::nullopt}),
            "<span class=\"badge badge-ca\">present</span><br>CA: None");
}

TEST(HtmlCells, CertificateRowClassesAndCsrBadge) {
  CertificateRegistryEntry sound, weak_hidden, csr;
  sound.key_size = 2048;
  weak_hidden.key_size = 1024;
  weak_hidden.matched = false;
  csr.key_size = 2048;
  csr.type = "CSR";
  csr.label = "req";
  // A copy of the sound entry, so only matched=false differs and its effect is seen alone.
  CertificateRegistryEntry hidden = sound;
  hidden.matched = false;
  CertificateRegistryEntry p256 = sound, p192 = sound;
  p256.key_algo = p192.key_algo = "EC";
  p256.key_size = 256;
  p192.key_size = 192;
  // Rows are numbered from 1 in input order. The 2048 limit applies to the RSA-style keys.
  std::string rows = _certificate_rows({sound, weak_hidden, csr, hidden, p256, p192}, 2048);
  EXPECT_TRUE(rows.starts_with("<tr><td>1</td>"));
  // Rows follow one another with nothing in between.
  EXPECT_TRUE(contains(rows, "</td></tr><tr class=\"dimmed weak-key\"><td>2</td>"));
  EXPECT_TRUE(rows.ends_with("</td></tr>"));
  // A CSR gets an inline badge before its label; its 2048-bit key adds no row class.
  EXPECT_TRUE(contains(rows, "<tr><td>3</td><td><span class=\"badge\" style=\"background:#8839ef;color:#fff\">CSR"
                             "</span> req</td>"));
  // Unmatched with an adequate key gives only "dimmed"; the weak, unmatched row before it carries
  // both classes, dimmed first.
  EXPECT_TRUE(contains(rows, "<tr class=\"dimmed\"><td>4</td>"));
  // An EC key is judged by its own size.
  EXPECT_TRUE(contains(rows, "<tr><td>5</td>"));
  EXPECT_TRUE(contains(rows, "title=\"Key size OK\">256-bit EC</span>"));
  // A 192-bit EC key is weak against 224 even though 2048 was passed, so the EC threshold does not
  // come from the argument.
  EXPECT_TRUE(contains(rows, "<tr class=\"weak-key\"><td>6</td>"));
  EXPECT_TRUE(contains(rows, "192-bit key is below minimum 224 bits"));
  // No entries give an empty string, not a placeholder row as the action and chain builders
  // produce.
  EXPECT_EQ(_certificate_rows({}, 2048), "");
}

TEST(HtmlCells, ActionsSortStablyByPriority) {
  // Messages are wrapped in terminal colour codes so the test can check that they are stripped.
  auto item = [](int p, std::string msg) {
    ActionItem a;
    a.priority = p;
    a.severity = "S";
    a.message = "\x1b[91m" + msg + "\x1b[0m";
    return a;
  };
  ActionItem with_cmd = item(2, "p2");
  with_cmd.cmd = "keytool -x 'a'";
  with_cmd.deadline = "2026-04-01";
  with_cmd.alias = "<al>";
  // Priorities go in as 3,1,2,1,7 and must come out p1a,p1b,p2,p3,p7: the two priority-1 items
  // keep their input order.
  std::string rows = _action_rows({item(3, "p3"), item(1, "p1a"), with_cmd, item(1, "p1b"), item(7, "p7")});
  size_t a = rows.find("p1a"), b = rows.find("p1b"), c = rows.find("p2"), d = rows.find("p3"), e = rows.find("p7");
  ASSERT_NE(e, std::string::npos);
  EXPECT_TRUE(a < b && b < c && c < d && d < e);
  EXPECT_TRUE(contains(rows, "style=\"background:#cc3311;color:#fff\">P1 S</span>"));
  // Priority 7 still gets a badge, with its own background colour.
  EXPECT_TRUE(contains(rows, "style=\"background:#cdd6f4;color:#fff\">P7 S</span>"));
  EXPECT_TRUE(contains(rows, "<td>&lt;al&gt;</td>"));
  EXPECT_TRUE(contains(rows, "<br><small>deadline: 2026-04-01</small></td>"));
  EXPECT_TRUE(contains(rows, "<td><code style=\"color:#a6e3a1;white-space:pre-wrap\">keytool -x &#x27;a&#x27;</code>"
                             "</td></tr>"));
  // An item without action or command still emits those cells empty, so every row keeps the same
  // columns.
  EXPECT_TRUE(contains(rows, "<td>p3</td><td style=\"color:#a6e3a1\"></td><td></td></tr>"));
  EXPECT_FALSE(contains(rows, "\x1b"));
  // Colour codes are removed and rows are joined with no newline between them.
  EXPECT_FALSE(contains(rows, "\n"));
  EXPECT_TRUE(contains(rows, "</td></tr><tr><td><span class=\"badge\""));
  // An empty list gives one placeholder row spanning all seven columns.
  EXPECT_EQ(_action_rows({}), "<tr><td colspan=\"7\" class=\"ok\">No remediation actions.</td></tr>");
}

TEST(HtmlCells, ChainRows) {
  EXPECT_EQ(_chain_rows({}), "<tr><td colspan=\"2\" class=\"ok\">No chaining data.</td></tr>");
  // The first name fills the leaf column, the rest are joined by an escaped arrow, and a trailing
  // "(not found)" is split off after the escaped name into its own badge.
  EXPECT_EQ(_chain_rows({{{"leaf&1", "Inter", "Root<X> (not found)"}, ""}}),
            "<tr><td class=\"chain-leaf-col\"><span class=\"chain-leaf\">leaf&amp;1</span></td><td>Inter "
            "<span class=\"arrow\">----&gt;</span> Root&lt;X&gt; <span class=\"badge badge-not-found\">(not found)"
            "</span></td></tr>");
  // The tag picks the leaf-column class and the badge: "(self-signed)" gives chain-self, "(root)"
  // gives chain-root with a CA badge, and an empty tag gives chain-leaf with an empty second cell.
  EXPECT_EQ(_chain_rows({{{"ca"}, "(self-signed)"}, {{"root"}, "(root)"}, {{"alone"}, ""}}),
            "<tr><td class=\"chain-leaf-col\"><span class=\"chain-self\">ca</span></td><td><span class=\"badge "
            "badge-self\">(self-signed)</span></td></tr>"
            "<tr><td class=\"chain-leaf-col\"><span class=\"chain-root\">root</span></td><td><span class=\"badge "
            "badge-ca\">(root)</span></td></tr>"
            "<tr><td class=\"chain-leaf-col\"><span class=\"chain-leaf\">alone</span></td><td></td></tr>");
  // The marker on its own is returned unchanged; it becomes a badge only after a name.
  EXPECT_EQ(_format_chain_token("(not found)"), "(not found)");
}

class HtmlReport : public ExportTest {};

TEST_F(HtmlReport, PageEscapesHostileDataAndShowsModeBadges) {
  const std::string hostile = "<script>alert('x')</script><img src=x onerror=alert(1)> \"q\" R&D";
  CertificateRegistryEntry e;
  e.label = hostile;
  e.subject = "CN=" + hostile;
  e.key_size = 2048;
  _ctx.cert_registry = {e};
  _ctx.diag_warnings = {"\x1b[93m" + hostile + "\x1b[0m"};
  // Cacerts mode and a reference date each add a badge to the heading or meta line.
  _ctx._cacerts_mode = true;
  _ctx.reference_date = kDec31;
  // The source path itself holds markup characters, which must be escaped in the title, heading
  // and meta line.
  std::string path = generate_html_output(_ctx, "/srv/<x>&'.pem");
  // In cacerts mode the name part is cacerts whatever the source. The date part follows the
  // reference date, while the clock part, like the Generated line, keeps the real time.
  EXPECT_EQ(path, root() + "/html/pem/server01_cacerts_20261231_14H05.html");
  std::string page = read_text(path);
  const std::string escaped = "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt; "
                              "&quot;q&quot; R&amp;D";
  // Checked over the whole page, so the page template itself must not contain these tag openers
  // either.
  EXPECT_FALSE(contains(page, "<script"));
  EXPECT_FALSE(contains(page, "<img"));
  EXPECT_TRUE(contains(page, "<td>" + escaped + "</td>"));
  EXPECT_TRUE(contains(page, "<td class=\"dn\">CN=" + escaped + "</td>"));
  // Colour codes are stripped from warnings before they are escaped.
  EXPECT_TRUE(contains(page, "<li class=\"warn\">" + escaped + "</li>"));
  EXPECT_TRUE(contains(page, "<title>vantrel — &lt;x&gt;&amp;&#x27;.pem</title>"));
  EXPECT_TRUE(contains(page, "<h1>📋 vantrel — &lt;x&gt;&amp;&#x27;.pem <span style=\"background:#fab387;"
                             "color:#1e1e2e;border-radius:4px;padding:1px 8px;font-size:.8rem;vertical-align:middle\">"
                             "☕ cacerts</span></h1>"));
  EXPECT_TRUE(contains(page, "<p class=\"meta\">Generated: 2026-03-15 14:05 UTC &nbsp;|&nbsp; Host: server01 "
                             "&nbsp;|&nbsp; Source: /srv/&lt;x&gt;&amp;&#x27;.pem &nbsp;|&nbsp; 1 certificate(s) "
                             "&nbsp;|&nbsp; <b>cacerts truststore</b> <span style=\"background:#f38ba8;"));
  EXPECT_TRUE(contains(page, "&#x1F4C5; ref 2026-12-31</span></p>"));
  EXPECT_TRUE(contains(page, "<li class=\"ok\">No errors.</li>"));
  // With no errors and no actions, the lists show placeholders and the heading count is zero.
  EXPECT_TRUE(contains(page, "<h2>🔧 Remediation actions (0)</h2>"));
  EXPECT_EQ(_ctx._output_files, std::vector<std::string>{path});
  EXPECT_EQ(out_.str(), "\n🌐 HTML report written to:\n   " + path + "\n");
}

TEST_F(HtmlReport, JsonAndHtmlOfOneFileShareTheBaseName) {
  std::string json = generate_json_output(_ctx, "/srv/noext");
  std::string html = generate_html_output(_ctx, "/srv/noext");
  EXPECT_EQ(json, root() + "/json/other/server01_noext_20260315_14H05.json");
  // With no extension both land under "other" with the same name part; only the top directory and
  // suffix differ.
  EXPECT_EQ(html, root() + "/html/other/server01_noext_20260315_14H05.html");
  std::string page = read_text(html);
  EXPECT_FALSE(contains(page, "cacerts"));
  // Without cacerts mode or a reference date, neither badge text appears anywhere on the page.
  EXPECT_FALSE(contains(page, "ref "));
  EXPECT_TRUE(contains(page, "<li class=\"ok\">No warnings.</li>"));
}

}  // namespace
}  // namespace vantrel
