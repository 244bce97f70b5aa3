// Loads generated pages in headless Chromium: hostile data must stay text,
// and the pages must render (screenshots kept under the build tree).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/output/exports.h"
#include "tests/support/cert_factory.h"
#include "tests/support/cli_runner.h"
#include "tests/unit/export_fixture.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// SetUp skips every test in the fixture when this path is not executable.
const char* const kChromium = "/usr/bin/chromium";

// Runs Chromium headless without network or profile state; returns its
// standard output, or nullopt when it fails or takes over two minutes.
std::optional<std::string> run_chromium(const std::vector<std::string>& extra, const std::string& url) {
  // A fresh profile directory for each call, so nothing stored by one page load is seen by the
  // next.
  testing::TempDir profile;
  std::vector<std::string> args = {kChromium,           "--headless",
                                   "--no-sandbox",      "--disable-gpu",
                                   "--disable-quic",    "--no-first-run",
                                   "--disable-sync",    "--disable-background-networking",
                                   "--disable-component-update",
                                   "--hide-scrollbars", "--user-data-dir=" + profile.path(),
                                   // No network: names resolve to nothing, other
                                   // traffic goes to a closed loopback port.
                                   "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9"};
  // Extra flags go after the fixed ones, and the URL goes last.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  // execv takes a null-terminated array of mutable pointers. These point into args, which stays
  // alive until the exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the browser after exec. The dup2 copy on stdout does not
  // carry the flag, so stdout is the only way back.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  // In the child: its own process group, so the whole browser tree can be signalled at once;
  // stderr goes to /dev/null; and _exit(127) if exec fails, which the parent sees as a failed run.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], STDOUT_FILENO);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string output;
  // A fixed deadline of 120 seconds; each poll waits only for the time still left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool timed_out = false;
  // Reads until end of file, when every writer has closed stdout, or until the deadline passes.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // An interrupted poll retries. A poll that times out loops back to the deadline check, which
    // then ends the loop.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // A negative pid signals the process group set up in the child, so helper processes of the
  // browser are killed too.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child is always reaped. A timeout, a death by signal or a non-zero exit all give nullopt,
  // which the callers' ASSERTs turn into a failure.
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// A file URL with every byte outside the unreserved set and "/" percent-encoded.
std::string file_url(const std::string& path) {
  std::string r = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof(buf), "%%%02X", c);
      r += buf;
    }
  }
  return r;
}

// The search restarts one byte after each match, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Elements in a serialised DOM: every '<' that opens a tag.
size_t element_count(const std::string& dom) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < dom.size(); ++i)
    if (dom[i] == '<' && std::isalpha(static_cast<unsigned char>(dom[i + 1]))) ++n;
  return n;
}

// How a text node is serialised in a DOM dump.
std::string as_dom_text(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '&') r += "&amp;";
    else if (c == '<') r += "&lt;";
    else if (c == '>') r += "&gt;";
    else r += c;
  }
  return r;
}

// The text of `from` between the first `begin` and the next `end`.
std::string between(const std::string& from, const std::string& begin, const std::string& end) {
  // Empty when begin is missing. When end is missing, the length npos - b takes the rest of the
  // string.
  size_t b = from.find(begin);
  if (b == std::string::npos) return "";
  b += begin.size();
  return from.substr(b, from.find(end, b) - b);
}

// Puts the same text into every field the report shows: the registry entry, the action item, both
// chains, the warnings and the errors. One look at the DOM then covers them all. Each assignment
// replaces what was there, so a second call leaves only the second text.
void fill_context(AnalysisContext& _ctx, const std::string& text) {
  CertificateRegistryEntry e;
  e.label = text;
  e.subject = "CN=" + text;
  e.issuer = "CN=" + text;
  e.serial_number = text;
  e.key_size = 1024;
  e.key_algo = text;
  e.signature_algorithm = text;
  e.key_usage = {text};
  e.subject_alternative_name.dns = {text};
  e.basic_constraints = {true, true, 1};
  _ctx.cert_registry = {e};
  ActionItem a;
  a.priority = 1;
  a.severity = text;
  a.category = text;
  a.alias = text;
  a.serial = text;
  a.message = text;
  a.action = text;
  a.deadline = text;
  a.cmd = text;
  _ctx.action_items = {a};
  _ctx.chain_alias = {{{text, text + " (not found)"}, ""}};
  _ctx.chain_serial = {{{text}, "(root)"}};
  _ctx.diag_warnings = {text};
  _ctx.diag_errors = {text};
}

class HtmlInBrowser : public ExportTest {
 protected:
  void SetUp() override {
    // Skipping here stops the test before the base SetUp or the test body runs.
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    ExportTest::SetUp();
  }
  // Kept outside the repository: the build's test area, else the temp dir.
  static std::string screenshot_dir() {
    // VANTREL_TEST_TMP when it is set and not empty, else the system temp directory; the folder is
    // created on every call.
    const char* base = std::getenv("VANTREL_TEST_TMP");
    fs::path dir = fs::path(base && *base ? base : fs::temp_directory_path().c_str()) / "screenshots";
    fs::create_directories(dir);
    return dir.string();
  }
  static void expect_png(const std::string& path) {
    std::string bytes = read_text(path);
    // Only a size floor and the standard eight-byte PNG signature are checked, not what the image
    // shows.
    ASSERT_GT(bytes.size(), 10000u) << path;
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
};

TEST_F(HtmlInBrowser, HostileDataCreatesNoElementAndShowsLiterally) {
  const std::string hostile =
      "<script>document.body.innerHTML='PWNED'</script><img src=x onerror=alert(1)>"
      "<b title=\"t\">bold</b> \"dq\" 'sq' R&D &amp; </td></tr></table>";
  fill_context(_ctx, "plain");
  // The plain page sets the element count the hostile page must match.
  auto benign = run_chromium({"--dump-dom"}, "file://" + generate_html_output(_ctx, root() + "/plain.pem"));
  fill_context(_ctx, hostile);
  auto hostile_dom = run_chromium({"--dump-dom"}, "file://" + generate_html_output(_ctx, root() + "/hostile.pem"));
  ASSERT_TRUE(benign && hostile_dom);

  EXPECT_EQ(count(*hostile_dom, "<script"), 0u);
  EXPECT_EQ(count(*hostile_dom, "<img"), 0u);
  EXPECT_EQ(count(*hostile_dom, "<b title"), 0u);
  // "PWNED" may appear in the live DOM only as often as in the generated file, read back from the
  // context's last output, so the script never ran and replaced the body.
  EXPECT_EQ(count(*hostile_dom, "PWNED"), count(read_text(_ctx._output_files.back()), "PWNED"));
  // Same shape of page whatever the data holds.
  EXPECT_EQ(element_count(*hostile_dom), element_count(*benign));
  const std::string literal = as_dom_text(hostile);
  EXPECT_NE(hostile_dom->find("<td>" + literal + "</td>"), std::string::npos);           // alias, category
  EXPECT_NE(hostile_dom->find("<td class=\"dn\">CN=" + literal + "</td>"), std::string::npos);  // subject
  EXPECT_NE(hostile_dom->find("<li class=\"warn\">" + literal + "</li>"), std::string::npos);
  EXPECT_NE(hostile_dom->find("<code style=\"color:#a6e3a1;white-space:pre-wrap\">" + literal + "</code>"),
            std::string::npos);
  EXPECT_NE(hostile_dom->find("<span class=\"chain-leaf\">" + literal + "</span>"), std::string::npos);
}

// The whole path: a certificate file whose name, subject and label (taken
// from the common name) hold markup, analysed by the command line.
TEST_F(HtmlInBrowser, RealFileWithHostileNamesStaysText) {
  // The lambda overwrites both on each call, so after the second call they hold the hostile run's
  // values.
  std::string subject, label;  // as the console showed them
  // Mints a certificate valid for 3650 days with the text as organisation and common name. It
  // writes the certificate under the given file name, runs the command line with HTML output, and
  // returns the report path taken from stdout.
  auto report_for = [&](const std::string& name, const std::string& text) -> std::string {
    testing::CertSpec spec;
    spec.subject = testing::dn({{"O", text}, {"CN", text}});
    spec.not_after = testing::kReferenceInstant + 3650 * testing::kDay;
    auto minted = testing::mint_cert(spec);
    std::string file = tmp_.write(name, testing::to_pem(minted.cert.get()));
    auto r = testing::run_cli({"--no-color", "--file", file, "--output", "html"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    subject = between(r.out, "\nSubject: ", "\n");
    label = between(r.out, "📄 Certificate 1: CN=", "\n");
    return between(r.out, "🌐 HTML report written to:\n   ", "\n");
  };
  const std::string hostile = "<img src=x onerror=alert(1)><script>alert('x')</script> \"q\" R&D";
  std::string benign_page = report_for("plain.crt", "plain");
  // The file name itself holds markup, quotes and an ampersand; it reaches the page title.
  std::string hostile_page = report_for("<b>'&\"x.crt", hostile);
  // The console showed the raw markup, so any escaping on the page comes from the HTML writer.
  ASSERT_NE(label.find("<img src=x onerror"), std::string::npos);

  // file_url is needed here because the hostile report name holds characters that mean something
  // in a URL.
  auto benign = run_chromium({"--dump-dom"}, file_url(benign_page));
  auto dom = run_chromium({"--dump-dom"}, file_url(hostile_page));
  ASSERT_TRUE(benign && dom);
  EXPECT_EQ(count(*dom, "<script"), 0u);
  EXPECT_EQ(count(*dom, "<img"), 0u);
  EXPECT_EQ(count(*dom, "<b>"), 0u);
  EXPECT_EQ(element_count(*dom), element_count(*benign));
  EXPECT_NE(dom->find("<title>vantrel — " + as_dom_text("<b>'&\"x.crt") + "</title>"), std::string::npos);
  EXPECT_NE(dom->find("<td>" + as_dom_text(label) + "</td>"), std::string::npos);
  EXPECT_NE(dom->find("<td class=\"dn\">" + as_dom_text(subject) + "</td>"), std::string::npos);
}

// Three entries (a leaf, a weak copy that is unmatched and has no basic constraints, and a CA) and
// two action items given in reverse priority order. Both the report and the quiet summary are
// screenshotted, then two CSS classes are looked for in the report's DOM.
TEST_F(HtmlInBrowser, ReportAndSummaryRender) {
  CertificateRegistryEntry leaf, weak, ca;
  leaf.label = "web-server";
  leaf.subject = "CN=www.example.org,O=Example,C=FR";
  leaf.issuer = "CN=Example Issuing CA,O=Example,C=FR";
  leaf.serial_number = "4F:1A:09:77";
  leaf.key_size = 2048;
  leaf.key_algo = "RSA";
  leaf.ca_flag = false;
  leaf.signature_algorithm = "sha256WithRSAEncryption";
  leaf.key_usage = {"digitalSignature", "keyEncipherment"};
  leaf.extended_key_usage = {"serverAuth"};
  leaf.subject_alternative_name.dns = {"www.example.org", "example.org"};
  leaf.basic_constraints = {true, false, std::nullopt};
  weak = leaf;
  weak.label = "legacy";
  weak.key_size = 1024;
  weak.matched = false;
  weak.basic_constraints = {};
  weak.ca_flag = std::nullopt;
  ca = leaf;
  ca.label = "issuing-ca";
  ca.subject = ca.issuer;
  ca.ca_flag = true;
  ca.key_size = 4096;
  ca.basic_constraints = {true, true, 0};
  _ctx.cert_registry = {leaf, weak, ca};
  ActionItem p1, p2;
  p1.priority = 1;
  p1.severity = "CRITICAL";
  p1.category = "WEAK_KEY";
  p1.alias = "legacy";
  p1.serial = "4F:1A:09:77";
  p1.message = "1024-bit RSA key";
  p1.action = "Replace the key";
  p1.deadline = "2026-03-31";
  p1.cmd = "keytool -genkeypair -alias legacy -keysize 4096";
  p2.priority = 2;
  p2.severity = "WARNING";
  p2.category = "EXPIRY";
  p2.message = "Expires in 20 days";
  p2.action = "Renew";
  _ctx.action_items = {p2, p1};
  _ctx.chain_alias = {{{"web-server", "issuing-ca", "Example Root (not found)"}, ""}, {{"issuing-ca"}, "(root)"}};
  _ctx.chain_serial = {{{"4F:1A:09:77"}, "(self-signed)"}};
  _ctx.diag_warnings = {"⚠  legacy: weak key"};
  _ctx.reference_date = kDec31;
  std::string report = generate_html_output(_ctx, root() + "/keystore.jks");
  std::string summary = generate_quiet_summary_html(_ctx, 
      "/srv/certs", {{"/srv/certs/a.pem", 3, 0, 0, 0}, {"/srv/certs/b.jks", 5, 2, 0, 1}, {"/srv/certs/c.p12", 1, 1, 2, 3}});

  const std::string dir = screenshot_dir();
  const std::string report_png = dir + "/html_report.png", summary_png = dir + "/summary.png";
  // Old screenshots are removed first, so expect_png cannot pass on a file left by an earlier run.
  fs::remove(report_png);
  fs::remove(summary_png);
  ASSERT_TRUE(run_chromium({"--window-size=1600,1100", "--screenshot=" + report_png}, "file://" + report));
  ASSERT_TRUE(run_chromium({"--window-size=1400,1000", "--screenshot=" + summary_png}, "file://" + summary));
  expect_png(report_png);
  expect_png(summary_png);

  auto dom = run_chromium({"--dump-dom"}, "file://" + report);
  ASSERT_TRUE(dom);
  // The weak entry should get the dimmed weak-key row class, and the "(not found)" link in the
  // chain should get the not-found badge.
  EXPECT_NE(dom->find("<tr class=\"dimmed weak-key\">"), std::string::npos);
  EXPECT_NE(dom->find("badge badge-not-found"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
