// The keystore reader against a scripted tool: the failure paths a real
// keytool cannot produce on demand, the tool search and the trust-store
// discovery. The real keytool runs in the end-to-end tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/interrupt.h"
#include "app/formats/java_keystore.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

// A distinctive value, so the failure test can search every argument for it.
const std::string kPassword = "Pa55-w0rd!";

// The entry count is written as given, not counted, so a listing may disagree with its entries.
std::string listing_with(const std::string& entries, int count) {
  return "Keystore type: PKCS12\nKeystore provider: SUN\n\nYour keystore contains " + std::to_string(count) +
         " entries\n\n" + entries;
}

// One alias block in the tool's listing layout; the PEM text, possibly empty, follows the entry
// type, and a row of asterisks ends the block.
std::string entry(const std::string& alias, const std::string& type, const std::string& pem) {
  return "Alias name: " + alias + "\nCreation date: Jan 1, 2025\nEntry type: " + type + "\n" + pem +
         "\n\n*******************************************\n\n";
}

// A certificate with only a CN; the same helper serves as root or leaf, since only the subjects
// need to differ.
std::string leaf_pem(const std::string& cn) {
  CertSpec s;
  s.subject = dn({{"CN", cn}});
  return to_pem(mint_cert(s).cert.get());
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KeystoreListing, WholeAliasesTypesAndTheFirstCertificateOfEachEntry) {
  std::string root = leaf_pem("root"), leaf = leaf_pem("leaf");
  // The alias with a comma and a space checks that aliases are kept whole; the first entry carries
  // a two-certificate chain.
  std::string text = listing_with(entry("web, front", "PrivateKeyEntry",
                                        "Certificate chain length: 2\nCertificate[1]:\n" + leaf +
                                            "Certificate[2]:\n" + root) +
                                      entry("debian:gamma_root.pem", "trustedCertEntry", root) +
                                      entry("aes", "SecretKeyEntry", ""),
                                  3);
  auto entries = _parse_keystore_listing(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].alias, "web, front");
  EXPECT_EQ(entries[0].type, "PrivateKeyEntry");
  ASSERT_TRUE(entries[0].pem);
  // Only the first certificate of a chain is kept, and its text stops just before the END marker.
  EXPECT_EQ(*entries[0].pem, leaf.substr(0, leaf.find("-----END")));
  EXPECT_EQ(entries[1].alias, "debian:gamma_root.pem");
  EXPECT_EQ(entries[1].type, "trustedCertEntry");
  EXPECT_EQ(entries[2].type, "SecretKeyEntry");
  // An entry type that carries no certificate leaves pem empty.
  EXPECT_FALSE(entries[2].pem);
}

// keytool is put on the scripted path before each test; read runs one keystore and returns
// everything printed so far.
class KeystoreWithScriptedTool : public ::testing::Test {
 protected:
  void SetUp() override { run_.runner.install("keytool", "/opt/jdk/bin/keytool"); }
  std::string read(const std::string& file = "store.p12") {
    process_java_keystore(run_.ctx, file, kPassword, ".p12");
    return run_.out.str();
  }
  TestRun run_;
};

TEST_F(KeystoreWithScriptedTool, FailureReportsNameTheCodeTheHintAndTheMaskedCommand) {
  // Every failure report repeats this command, with the password shown as ****.
  const std::string cmd = "/opt/jdk/bin/keytool -J-Duser.language=en -list -rfc -keystore store.p12 -storepass ****";
  struct Case {
    ProcessResult result;
    std::string expected;
  };
  ProcessResult wrong_password, dll, minus_one, timeout, silent;
  wrong_password.returncode = 1;
  wrong_password.stdout_text = "keytool error: java.io.IOException: keystore password was incorrect\n";
  // This code is shown in decimal and as an eight-digit hex status, with a hint for that status;
  // -1 below shows as 0xFFFFFFFF, its 32-bit two's-complement form.
  dll.returncode = 3221225781LL;
  // The surrounding spaces are trimmed in the report.
  dll.stderr_text = "  missing runtime  \n";
  minus_one.returncode = -1;
  // Codes -1 and 2 with no output get an "Output" line and no Reason, while code 1 gets the
  // generic rejection reason.
  silent.returncode = 2;
  // A timeout gives a different heading, a Detail line naming the 60-second limit, and blank lines
  // around the report.
  timeout.outcome = ProcessResult::Outcome::TimedOut;
  timeout.returncode = -9;
  const Case cases[] = {
      {wrong_password,
       "❌ Error: keytool list failed\n  File   : store.p12\n  Code   : 1 (0x00000001)\n"
       "  Reason : The external tool rejected the request. Check the password, keystore type, alias name, file "
       "path, and whether the keystore is readable by the current user.\n"
       "  Stdout : keytool error: java.io.IOException: keystore password was incorrect\n  Cmd    : " + cmd + "\n"},
      {dll,
       "❌ Error: keytool list failed\n  File   : store.p12\n  Code   : 3221225781 (0xC0000135)\n"
       "  Reason : Windows status 0xC0000135: a required DLL or runtime dependency could not be loaded. Check IBM "
       "MQ/GSKit installation, PATH, and run the command from an IBM MQ command prompt.\n"
       "  Stderr : missing runtime\n  Cmd    : " + cmd + "\n"},
      {minus_one, "❌ Error: keytool list failed\n  File   : store.p12\n  Code   : -1 (0xFFFFFFFF)\n"
                  "  Output : no output returned by the command\n  Cmd    : " + cmd + "\n"},
      {silent, "❌ Error: keytool list failed\n  File   : store.p12\n  Code   : 2 (0x00000002)\n"
               "  Output : no output returned by the command\n  Cmd    : " + cmd + "\n"},
      {timeout, "\n❌ Error: keytool processing failed\n  File   : store.p12\n  Detail : Command '" + cmd +
                    "' timed out after 60 seconds\n\n"},
  };
  for (const auto& c : cases) {
    // The stream is cleared, so each case compares only its own report.
    run_.out.str("");
    run_.runner.push(c.result);
    EXPECT_EQ(read(), c.expected);
  }
  // The password went to the tool through its environment only.
  ASSERT_EQ(run_.runner.requests().size(), std::size(cases));
  for (const auto& request : run_.runner.requests()) {
    // No argument may hold the password; it goes through the one extra environment variable, named
    // by -storepass:env, and every run has the 60-second limit.
    for (const auto& arg : request.argv) EXPECT_EQ(arg.find(kPassword), std::string::npos) << arg;
    ASSERT_EQ(request.extra_env.size(), 1u);
    EXPECT_EQ(request.extra_env[0].second, kPassword);
    EXPECT_NE(std::find(request.argv.begin(), request.argv.end(), "-storepass:env"), request.argv.end());
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(60000));
  }
}

TEST_F(KeystoreWithScriptedTool, ListingCategoriesSortingAndTheExportOfAnEntryWithoutCertificate) {
  // A tool that leaves the certificate of "c" out of its listing: that alias
  // alone is exported, and a failing export is reported under its label.
  run_.runner.push_exit(0, listing_with(entry("b", "trustedCertEntry", leaf_pem("b")) +
                                            entry("c", "PrivateKeyEntry", "") + entry("A", "PrivateKeyEntry", "") +
                                            entry("k", "SecretKeyEntry", ""),
                                        4));
  // A sorts before c, so A's export takes this certificate and c's export takes the failure queued
  // next.
  run_.runner.push_exit(0, leaf_pem("alpha"));
  run_.runner.push_exit(1, "", "keytool error: Alias <c> does not exist");
  std::string out = read();
  // The type line moves into the === heading; the provider and count lines follow.
  EXPECT_TRUE(has(out, "\n === Format Keystore type: PKCS12 in file store.p12 === \n\nKeystore provider: SUN\n"
                       "Your keystore contains 4 entries\n\n"))
      << out;
  // Entries are grouped by type, trusted first, and numbered across groups, so A's certificate is
  // number 2.
  EXPECT_TRUE(has(out, "\ntrustedCertEntry (1):\n\n📄 Certificate 1: CN=b\nAlias  : b\n")) << out;
  EXPECT_TRUE(has(out, "\nPrivateKeyEntry (2):\n\n📄 Certificate 2: CN=alpha\nAlias  : A\n")) << out;
  // A failed export names the alias under Label, and its command ends with -alias c -rfc.
  EXPECT_TRUE(has(out, "❌ Error: keytool exportcert failed\n  File   : store.p12\n  Label  : c\n  Code   : 1")) << out;
  EXPECT_TRUE(has(out, "-exportcert -keystore store.p12 -storepass **** -alias c -rfc\n")) << out;
  // Totals count entries by type, so c counts as private though its export failed; only the two
  // parsed certificates reach the registry.
  EXPECT_TRUE(has(out, "\nTotal 3 certificates in file store.p12 (1 trusted, 2 private).\n\n")) << out;
  ASSERT_EQ(run_.runner.requests().size(), 3u);
  EXPECT_EQ(run_.runner.requests()[1].argv.back(), "-rfc");
  EXPECT_EQ(run_.ctx.cert_registry.size(), 2u);
}

TEST_F(KeystoreWithScriptedTool, EmptyStoreAndAnUnreadableCertificate) {
  run_.runner.push_exit(0, listing_with("", 0));
  std::string out = read();
  // An empty store still prints both headings, each with (none), and the plural "certificates" for
  // zero.
  EXPECT_TRUE(has(out, "Your keystore contains 0 entries\n\n\ntrustedCertEntry (0):\n(none)\n\nPrivateKeyEntry (0):\n"
                       "(none)\n\nTotal 0 certificates in file store.p12 (0 trusted, 0 private).\n"))
      << out;

  run_.out.str("");
  // The PEM frame is intact but its body is not valid base64.
  std::string bad = "-----BEGIN CERTIFICATE-----\nMIIB!!\n-----END CERTIFICATE-----\n";
  run_.runner.push_exit(0, listing_with(entry("x", "trustedCertEntry", bad), 1));
  out = read();
  // The parse error names the alias and is recorded once in diag_errors; the entry still counts in
  // the total, which uses the singular for one.
  EXPECT_TRUE(has(out, "\n❌ Error: could not parse certificate for alias x: ")) << out;
  ASSERT_EQ(run_.ctx.diag_errors.size(), 1u);
  EXPECT_TRUE(has(out, "\nTotal 1 certificate in file store.p12 (1 trusted, 0 private).\n")) << out;
}

TEST_F(KeystoreWithScriptedTool, ToolSearchAndCtrlC) {
  run_.runner.uninstall("keytool");
  run_.runner.install("runmqktool", "/opt/mq/bin/runmqktool");
  run_.runner.push_exit(0, listing_with("", 0));
  read();
  // Without keytool, runmqktool is found and run instead.
  EXPECT_EQ(run_.runner.requests().back().argv.front(), "/opt/mq/bin/runmqktool");

  run_.runner.uninstall("runmqktool");
  try {
    read();
    FAIL() << "no error";
  } catch (const VantrelError& e) {
    // With neither tool present, the reader fails with exit code 127 instead of printing a report.
    EXPECT_EQ(e.exit_code(), 127);
    EXPECT_EQ(e.message(), "\n❌ Error: No keytool tools found in the PATH !\n™ Install java jre(64) and add in the PATH.");
  }

  run_.runner.install("keytool");
  run_.runner.push_interrupt();
  // An interrupt from the runner surfaces as Interrupted, not as a failure report.
  EXPECT_THROW(read(), Interrupted);
}

TEST_F(KeystoreWithScriptedTool, TrustStoreKeepsWholeAliasesAndTakesItsExtension) {
  run_.runner.push_exit(0, listing_with(entry("debian:alpha_root.pem", "trustedCertEntry", leaf_pem("alpha")), 1));
  // The trust-store path prints a JKS heading and a total line without the trusted/private split.
  process_cacerts(run_.ctx, "/etc/ssl/certs/java/cacerts", kPassword);
  std::string out = run_.out.str();
  // rfind from position 0 checks that the output starts with this heading.
  EXPECT_EQ(out.rfind("\n === Keystore format JKS in file /etc/ssl/certs/java/cacerts === \n", 0), 0u) << out;
  EXPECT_TRUE(has(out, "Alias  : debian:alpha_root.pem\n")) << out;
  EXPECT_FALSE(has(out, "Keystore provider")) << "nothing else of the listing is printed";
  EXPECT_TRUE(has(out, "\nTotal 1 certificate in file /etc/ssl/certs/java/cacerts.\n\n")) << out;
}

// Discovery of the Java runtime's trust store, with a scripted java.
class TrustStoreDiscovery : public ::testing::Test {
 protected:
  // JAVA_HOME is saved, so TearDown can restore it or unset it after the tests change the process
  // environment.
  void SetUp() override {
    if (const char* v = std::getenv("JAVA_HOME")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) ::setenv("JAVA_HOME", saved_->c_str(), 1);
    else ::unsetenv("JAVA_HOME");
  }
  // Writes a placeholder store at a path inside the temporary directory and returns its full path.
  std::string store(const std::string& relative) { return dir_.write(relative, "store"); }

  TempDir dir_;
  FakeProcessRunner runner_;
  std::optional<std::string> saved_;
};

TEST_F(TrustStoreDiscovery, JavaHomeSettingThenJavaHomeVariableThenJavaOnThePath) {
  std::string from_probe = store("probe/lib/security/cacerts");
  ProcessResult settings;
  // The settings arrive on stderr, and java.home has trailing spaces, which must be trimmed before
  // lib/security/cacerts is appended.
  settings.stderr_text = "Property settings:\n    java.class.path = \n    java.home = " + dir_.file("probe") + "  \n";
  runner_.push(settings);
  EXPECT_EQ(_find_cacerts_from_java(runner_), from_probe);

  // No java to ask: JAVA_HOME, where only the older nested layout exists.
  std::string nested = store("old/jre/lib/security/cacerts");
  ::setenv("JAVA_HOME", (" " + dir_.file("old") + " ").c_str(), 1);
  // With no java to ask, the padded JAVA_HOME is trimmed, and the jre/lib/security layout is used
  // because only it exists.
  runner_.push_not_found();
  EXPECT_EQ(_find_cacerts_from_java(runner_), nested);

  // A blank JAVA_HOME is skipped; java on the path is followed to its real home.
  std::string real_home = store("jdk/lib/security/cacerts");
  dir_.write("jdk/bin/java", "");
  fs::create_directories(dir_.file("bin"));
  // bin/java is a symlink into jdk/bin; following it and going up from its bin directory gives jdk
  // as the home.
  fs::create_symlink(dir_.file("jdk/bin/java"), dir_.file("bin/java"));
  ::setenv("JAVA_HOME", "   ", 1);
  // The probe times out this time, so the lookup has to go on to the java on the path.
  runner_.push_timeout();
  runner_.install("java", dir_.file("bin/java"));
  EXPECT_EQ(_find_cacerts_from_java(runner_), real_home);

  runner_.uninstall("java");
  runner_.push_not_found();
  // With JAVA_HOME blank and no java on the path, nothing is found.
  EXPECT_EQ(_find_cacerts_from_java(runner_), std::nullopt);
  // The settings probe runs with a 10-second limit.
  EXPECT_EQ(runner_.requests().front().timeout, std::chrono::milliseconds(10000));
}

}  // namespace
}  // namespace vantrel
