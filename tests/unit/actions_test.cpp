/*
 * Checks the remediation action rules and the remediation report. The Remediation fixture assesses
 * certificates minted from CertSpec values and appends their action items to one AnalysisContext,
 * the way act() does. Tests project those items to rows and compare them against expected lists in
 * rule order. Shared RSA and EC roots are minted once and used as issuers. The last test feeds
 * hand-built items straight to show_remediation_report and checks its exact text, both plain and
 * coloured.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/analysis/cert_info.h"
#include "app/analysis/checks.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "app/remediation/actions.h"
#include "app/remediation/renewal_commands.h"
#include "app/formats/format_table.h"
#include "app/analysis/assess_cert.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

class Remediation : public ::testing::Test {
 protected:
  // Action items record this path as their file, and act() picks the command family from it.
  void SetUp() override { _ctx._current_file = "/srv/certs/site.pem"; }

  // Runs the action rules on a minted certificate the way the pipeline does.
  CertificateInfo act(const MintedCert& m, const std::optional<std::string>& alias) {
    // Specs set not_after as kReferenceInstant plus whole days, so assessing against the same
    // instant makes that offset the days left.
    _ctx.reference_date = kReferenceInstant;
    CertificateAssessment assessment = assess_certificate(_ctx, parse_cert(m.cert.get()), ".pem", alias, 1);
    _append_certificate_actions(_ctx, assessment, alias, command_family_of(_ctx._current_file));
    return assessment.info;
  }

  // Declared before the two references below, so it is constructed before they bind to its
  // members.
  TestRun run_;
  AnalysisContext& _ctx = run_.ctx;
  std::ostringstream& out_ = run_.out;
};

using Row = std::tuple<std::string, int, std::string, std::string>;  // category, priority, severity, action

// Keeps only category, priority, severity and action, so rule order and classification are
// compared without message, file or serial.
std::vector<Row> rows(const std::vector<ActionItem>& items) {
  std::vector<Row> r;
  for (const auto& i : items) r.emplace_back(i.category, i.priority, i.severity, i.action);
  return r;
}

const MintedCert& rsa_root() {
  // A function-local static: minted once per process, it outlives every leaf that points at it as
  // issuer.
  static const MintedCert root = [] {
    CertSpec s;  // own key: a leaf sharing its root's key would verify as self-signed
    PKeyPtr key = make_key({KeyType::RSA, 2048}, true);
    s.subject_key = key.get();
    s.subject = dn({{"CN", "Acme Root"}});
    s.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
    return mint_cert(s);
  }();
  return root;
}

const MintedCert& ec_root() {
  static const MintedCert root = [] {
    CertSpec s;
    PKeyPtr key = make_key({KeyType::EC_P256}, true);
    s.subject_key = key.get();
    s.subject = dn({{"CN", "EC Root"}});
    s.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
    return mint_cert(s);
  }();
  return root;
}

TEST_F(Remediation, RulesRunInTableOrder) {
  struct Case {
    const char* name;
    CertSpec spec;
    std::vector<Row> expected;
  };
  // Having no issuer makes it self-signed, and having no Basic Constraints makes CA_FLAG fire too.
  // The extra hour keeps expiry past the N-th day mark; for example, 5 gives the reference instant
  // plus 5 days plus 1 hour.
  auto weak_sha1_self_signed = [](int days_left) {
    CertSpec s;
    s.key = {KeyType::RSA, 1024};
    s.signature = {Hash::SHA1};
    s.not_after = kReferenceInstant + days_left * kDay + 3600;
    return s;
  };
  CertSpec ca_root;
  ca_root.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  CertSpec md5_leaf;
  md5_leaf.issuer = &rsa_root();
  md5_leaf.signature = {Hash::MD5};
  // Basic Constraints being present, even with CA false, is what keeps CA_FLAG from firing here.
  CertSpec self_signed_non_ca;
  self_signed_non_ca.basic_constraints = BasicConstraintsSpec{false, std::nullopt};
  CertSpec ec_leaf_ecdsa;
  ec_leaf_ecdsa.key = {KeyType::EC_P256};
  ec_leaf_ecdsa.issuer = &ec_root();
  // Each copy of ec_leaf_ecdsa changes one thing: the issuer, the hash or the curve.
  CertSpec ec_leaf_rsa_signed = ec_leaf_ecdsa;
  ec_leaf_rsa_signed.issuer = &rsa_root();
  CertSpec ec_leaf_sha1 = ec_leaf_ecdsa;
  ec_leaf_sha1.signature = {Hash::SHA1};
  CertSpec p521_leaf = ec_leaf_ecdsa;
  p521_leaf.key = {KeyType::EC_P521};
  p521_leaf.signature = {Hash::SHA512};
  CertSpec p192_leaf = ec_leaf_ecdsa;
  p192_leaf.key = {KeyType::EC_P192};
  CertSpec plain_leaf;
  plain_leaf.issuer = &rsa_root();

  // Expected rows follow a fixed rule order: EXPIRY, KEY_SIZE, ALGORITHM, SELF_SIGNED, CA_FLAG.
  // Between 5 and 20 days left, EXPIRY drops from P1 renew-now to P2 plan-renewal. MD5 is rated P1
  // CRITICAL, while SHA-1 is P2 WARNING.
  const Case cases[] = {
      {"5 days, 1024-bit, SHA-1, self-signed, no Basic Constraints", weak_sha1_self_signed(5),
       {{"EXPIRY", 1, "CRITICAL", ACTION_RENEW_NOW},
        {"KEY_SIZE", 1, "CRITICAL", ACTION_REGENERATE_KEY},
        {"ALGORITHM", 2, "WARNING", ACTION_PLAN_SHA256},
        {"SELF_SIGNED", 1, "CRITICAL", ACTION_REPLACE_SELFSIGN},
        {"CA_FLAG", 3, "INFO", ACTION_VERIFY_CA_FLAG}}},
      {"the same with 20 days left", weak_sha1_self_signed(20),
       {{"EXPIRY", 2, "WARNING", ACTION_PLAN_RENEWAL},
        {"KEY_SIZE", 1, "CRITICAL", ACTION_REGENERATE_KEY},
        {"ALGORITHM", 2, "WARNING", ACTION_PLAN_SHA256},
        {"SELF_SIGNED", 1, "CRITICAL", ACTION_REPLACE_SELFSIGN},
        {"CA_FLAG", 3, "INFO", ACTION_VERIFY_CA_FLAG}}},
      {"valid CA root", ca_root, {}},
      {"MD5-signed leaf", md5_leaf, {{"ALGORITHM", 1, "CRITICAL", ACTION_REPLACE_SHA256}}},
      {"self-signed with CA:false", self_signed_non_ca,
       {{"SELF_SIGNED", 1, "CRITICAL", ACTION_REPLACE_SELFSIGN}}},
      {"P-256 under ecdsa-with-SHA256", ec_leaf_ecdsa, {}},
      // An EC key is judged by its own size, whoever signed it.
      {"P-256 under an RSA signature", ec_leaf_rsa_signed, {}},
      {"P-256 under ecdsa-with-SHA1", ec_leaf_sha1, {{"ALGORITHM", 2, "WARNING", ACTION_PLAN_SHA256}}},
      {"P-521 under ecdsa-with-SHA512", p521_leaf, {}},
      {"P-192", p192_leaf, {{"KEY_SIZE", 1, "CRITICAL", ACTION_REGENERATE_KEY}}},
      {"valid leaf", plain_leaf, {}},
  };
  for (const auto& c : cases) {
    // Clears the previous case's items, since each expected list covers a single certificate.
    _ctx.reset_all();
    MintedCert m = mint_cert(c.spec);
    act(m, "alias_1");
    EXPECT_EQ(rows(_ctx.action_items), c.expected) << c.name;
  }
}

TEST_F(Remediation, ActionsCarryTheMessagesFileAliasAndSerial) {
  CertSpec s;
  s.key = {KeyType::RSA, 1024};
  s.signature = {Hash::SHA1};
  // The leading zero byte is dropped in the recorded serial: 00a1 is reported as a1.
  s.serial_hex = "00a1";
  s.not_after = kReferenceInstant + 5 * kDay;
  MintedCert m = mint_cert(s);
  CertificateInfo info = act(m, "web01");
  // ASSERT rather than EXPECT, because the checks below index items 0 through 4.
  ASSERT_EQ(_ctx.action_items.size(), 5u);
  const auto& items = _ctx.action_items;
  EXPECT_NE(items[0].message.find("❌"), std::string::npos);  // the expiry text as printed
  EXPECT_EQ(items[1].message, _weak_key_action_message(1024, "RSA"));
  EXPECT_EQ(items[2].message, _signature_action_message("Weak", "SHA1"));
  EXPECT_EQ(items[3].message, MSG_SELF_SIGNED_NON_CA);
  EXPECT_EQ(items[4].message, MSG_CA_FLAG_MISSING);
  for (const auto& i : items) {
    EXPECT_EQ(i.file, "/srv/certs/site.pem");
    EXPECT_EQ(i.alias, std::optional<std::string>("web01"));
    EXPECT_EQ(i.serial, "a1");
    EXPECT_FALSE(i.deadline.has_value());
    // report_cmd is left untouched here and no command is expected, matching the with_cmd=false
    // pass of the next test.
    EXPECT_EQ(i.cmd, "");
  }
}

TEST_F(Remediation, CommandIsRoutedByTheCaFlag) {
  // The .jks path selects the Java family, hence the keytool commands checked below.
  _ctx._current_file = "/srv/store.jks";
  CertSpec weak_ca;  // 1024-bit CA root: one KEY_SIZE action
  weak_ca.key = {KeyType::RSA, 1024};
  weak_ca.subject = dn({{"O", "Acme"}, {"CN", "Old Root"}});
  weak_ca.basic_constraints = BasicConstraintsSpec{true, std::nullopt};
  CertSpec leaf;  // expiring self-signed leaf without Basic Constraints
  leaf.subject = dn({{"C", "FR"}, {"CN", "www"}});
  leaf.not_after = kReferenceInstant + 2 * kDay;
  MintedCert ca = mint_cert(weak_ca), ee = mint_cert(leaf);

  // Both passes yield the same rows; only the cmd fields depend on report_cmd.
  for (bool with_cmd : {false, true}) {
    _ctx.reset_all();
    _ctx._current_file = "/srv/store.jks";
    _ctx.report_cmd = with_cmd;
    // There is no reset between these two calls, so the CA's item comes before the leaf's three.
    act(ca, "oldroot");
    CertificateInfo ee_info = act(ee, "www");
    ASSERT_EQ(rows(_ctx.action_items),
              (std::vector<Row>{{"KEY_SIZE", 1, "CRITICAL", ACTION_REGENERATE_KEY},
                                {"EXPIRY", 1, "CRITICAL", ACTION_RENEW_NOW},
                                {"SELF_SIGNED", 1, "CRITICAL", ACTION_REPLACE_SELFSIGN},
                                {"CA_FLAG", 3, "INFO", ACTION_VERIFY_CA_FLAG}}));
    const auto& items = _ctx.action_items;
    // The CA's KEY_SIZE action gets the replace-CA command, the leaf's EXPIRY and SELF_SIGNED
    // actions share one CSR command, and CA_FLAG gets none.
    std::string replace = with_cmd ? _build_replace_ca_cmd(CommandFamily::Java, "/srv/store.jks", "oldroot") : "";
    std::string renew =
        with_cmd ? _build_csr_cmd(CommandFamily::Java, "/srv/store.jks", "www", ee_info.subject, 2048, "RSA", 4096) : "";
    EXPECT_EQ(items[0].cmd, replace);
    EXPECT_EQ(items[1].cmd, renew);
    EXPECT_EQ(items[2].cmd, renew);
    EXPECT_EQ(items[3].cmd, "");
    if (with_cmd) {
      // rfind(prefix, 0) == 0 tests that the command starts with prefix.
      EXPECT_EQ(replace.rfind("keytool -delete -keystore", 0), 0u);
      EXPECT_EQ(renew.rfind("keytool -genkeypair -keystore", 0), 0u);
    }
  }
}

ActionItem item(int priority, std::string category, std::string file,
                std::optional<std::string> alias, std::string serial, std::string message,
                std::string cmd = "") {
  ActionItem i;
  i.priority = priority;
  // Priority 1 maps to CRITICAL, 2 to WARNING and anything else to INFO, so the priority-7 item
  // below is INFO.
  i.severity = priority == 1 ? "CRITICAL" : priority == 2 ? "WARNING" : "INFO";
  i.category = std::move(category);
  i.file = std::move(file);
  i.alias = std::move(alias);
  i.serial = std::move(serial);
  i.message = std::move(message);
  i.action = "do " + i.category;
  i.cmd = std::move(cmd);
  return i;
}

TEST_F(Remediation, ReportGroupsByPriorityThenFile) {
  // Mixes priorities and files; the priority-7 item counts toward Total: 5 but belongs to no P1–P3
  // group, so it is never printed.
  std::vector<ActionItem> items = {
      item(3, "CA_FLAG", "/a/first.pem", std::nullopt, "0a", "no bc"),
      item(1, "KEY_SIZE", "/a/first.pem", "web", "0a", "weak"),
      item(1, "EXPIRY", "/b/second.jks", "x", "ff", "\x1b[91m❌ Error: expired\x1b[0m",
           "keytool one\n        keytool two"),
      item(1, "SELF_SIGNED", "/a/first.pem", "", "0a", "self"),
      item(7, "CHAIN", "/a/first.pem", "z", "01", "never shown"),
  };
  show_remediation_report(_ctx, items, "REMEDIATION REPORT — 2 files");
  // Both rules are 100 wide; the thin one uses a multibyte character, so it is built by repeated
  // appends rather than std::string(n, c).
  const std::string thick = "#" + std::string(100, '=') + "#";
  std::string thin;
  for (int i = 0; i < 100; ++i) thin += "─";
  // Files appear under base-name headers, and an empty or absent alias is omitted. ANSI codes are
  // stripped from messages, a multi-line cmd is printed as given, and the empty P2 group gets no
  // section. Categories are padded to 12 columns plus two spaces; for example, KEY_SIZE (8
  // characters) is followed by 6 spaces.
  EXPECT_EQ(out_.str(),
            "\n" + thick + "\nREMEDIATION REPORT — 2 files\n"
            "Total: 5 action(s)  —  P1:3  P2:0  P3:1\n" + thick + "\n\n"
            "❌ P1 CRITICAL (3 action(s)) — blocking — act immediately\n" + thin + "\n"
            "  [first.pem]\n"
            "    ► KEY_SIZE      alias:web  serial:0a\n"
            "      msg   : weak\n"
            "      action: do KEY_SIZE\n"
            "    ► SELF_SIGNED   serial:0a\n"
            "      msg   : self\n"
            "      action: do SELF_SIGNED\n"
            "  [second.jks]\n"
            "    ► EXPIRY        alias:x  serial:ff\n"
            "      msg   : ❌ Error: expired\n"
            "      action: do EXPIRY\n"
            "      cmd   : keytool one\n"
            "        keytool two\n"
            "\n"
            "ℹ️  P3 INFO (1 action(s)) — verify when convenient\n" + thin + "\n"
            "  [first.pem]\n"
            "    ► CA_FLAG       serial:0a\n"
            "      msg   : no bc\n"
            "      action: do CA_FLAG\n"
            "\n");

  // With the builtin palette, the title, group headers, categories and commands are wrapped in
  // colour codes, and the category padding sits inside the colour.
  run_.console.set_colors(builtin_palette());
  out_.str("");
  show_remediation_report(_ctx, {item(2, "ALGORITHM", "f.pem", "a", "01", "m", "openssl x")});
  const Palette& c = _ctx.colors();
  EXPECT_NE(out_.str().find(c.yellow01 + "⚠️  P2 WARNING (1 action(s)) — plan before deadline" + c.endcolor),
            std::string::npos);
  EXPECT_NE(out_.str().find("    " + c.yellow01 + "► ALGORITHM   " + c.endcolor + "  alias:a"),
            std::string::npos);
  EXPECT_NE(out_.str().find("      cmd   : " + c.cyan01 + "openssl x" + c.endcolor + "\n"),
            std::string::npos);
  EXPECT_NE(out_.str().find(c.blue01 + "REMEDIATION REPORT" + c.endcolor), std::string::npos);

  // An empty list prints nothing at all, not even the banner.
  out_.str("");
  show_remediation_report(_ctx, {});
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace vantrel
