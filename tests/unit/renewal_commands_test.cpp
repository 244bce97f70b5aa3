/*
 * Checks the renewal and CA replacement commands built for a certificate's store, as the format
 * table routes each file to a keytool, runmqakm or openssl family. It also checks that pasting
 * them into a shell runs no embedded text. The expected strings fix the key choices, the DN form
 * for each tool and the names of the CSR and key files, while CSR and key files get no commands.
 * The last test runs the commands under sh against scripts that record every argument, so quoting
 * is checked as the shell itself reads it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/formats/format_table.h"
#include "app/remediation/renewal_commands.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using vantrel::testing::TempDir;

// Two commands of a pair are joined by a newline and eight spaces, so every two-step expectation
// puts J between them.
const std::string J = "\n        ";  // join of a command pair

// The commands for a certificate of `file`, as the format table routes them.
std::string csr_cmd(const std::string& file, const std::optional<std::string>& alias, const std::string& subject,
                    int key_size, const std::string& key_algo) {
  // The final 4096 is the same in every case. In the expectations, RSA sizes under it come out as
  // 4096, 8192 is kept, and EC sizes pass through for keytool and runmqakm.
  return _build_csr_cmd(command_family_of(file), file, alias, subject, key_size, key_algo, 4096);
}
std::string replace_cmd(const std::string& file, const std::optional<std::string>& alias) {
  return _build_replace_ca_cmd(command_family_of(file), file, alias);
}

TEST(RenewalCommands, ResolvesExtensionsAndTheBareTrustStore) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/java/lib/security/cacerts", ".jks"}, {"CACERTS", ".jks"}, {"cacerts.bak", ".bak"},
      {"/etc/ssl/Server.PEM", ".pem"},            {"noext", ""},       {"/a.b/noext", ""},
      {"/etc/.hidden", ""},                       {"a.tar.gz", ".gz"},
  };
  // The extension comes from the last path component, lowercased, and only its final dot counts
  // (a.tar.gz gives .gz). A leading dot or no dot gives an empty string. A bare cacerts in any
  // case resolves to .jks, while cacerts.bak keeps .bak.
  for (const auto& [path, ext] : cases) EXPECT_EQ(_resolve_cert_ext(path), ext) << path;
}

// One CSR expectation; name only labels a failing case, and both nullopt and an empty alias fall
// back to the subject's CN in the cases below.
struct CsrCase {
  const char* name;
  std::string file;
  std::optional<std::string> alias;
  std::string subject;
  int key_size;
  std::string key_algo;
  std::string expected;
};

// keytool joins DN parts with a comma and space in input order. openssl -subj lists them reversed
// with a trailing slash and always asks for prime256v1 on EC keys. A DSA key is renewed as RSA.
TEST(RenewalCommands, RenewalCommandPerFamily) {
  // Label choice, traced from the cases: a non-empty alias wins, else the CN, else myalias for
  // keytool and cert for runmqakm, and _new is appended. DC components are dropped from every DN,
  // so a DC-only subject gives an empty -dn and a bare / for openssl.
  const CsrCase cases[] = {
      {"jks weak RSA with alias", "/srv/ks.jks", "web01", "CN=www.example.com,O=Acme,C=FR", 1024, "RSA",
       "keytool -genkeypair -keystore \"/srv/ks.jks\" -alias \"web01_new\" -keyalg RSA -keysize 4096"
       " -sigalg SHA256withRSA -dname \"CN=www.example.com, O=Acme, C=FR\" -validity 365" + J +
           "keytool -certreq -keystore \"/srv/ks.jks\" -alias \"web01_new\" -file \"www.example.com.csr\""},
      {"bare cacerts, upper case", "/jre/CACERTS", std::nullopt, "CN=Old Root,OU=PKI", 8192, "RSA",
       "keytool -genkeypair -keystore \"/jre/CACERTS\" -alias \"Old Root_new\" -keyalg RSA -keysize 8192"
       " -sigalg SHA256withRSA -dname \"CN=Old Root, OU=PKI\" -validity 365" + J +
           "keytool -certreq -keystore \"/jre/CACERTS\" -alias \"Old Root_new\" -file \"Old Root.csr\""},
      {"p12 DSA becomes RSA", "store.P12", "", "CN=dsa", 2048, "DSA",
       "keytool -genkeypair -keystore \"store.P12\" -alias \"dsa_new\" -keyalg RSA -keysize 4096"
       " -sigalg SHA256withRSA -dname \"CN=dsa\" -validity 365" + J +
           "keytool -certreq -keystore \"store.P12\" -alias \"dsa_new\" -file \"dsa.csr\""},
      {"jceks EC", "k.jceks", "ec", "CN=e", 256, "EC",
       "keytool -genkeypair -keystore \"k.jceks\" -alias \"ec_new\" -keyalg EC -keysize 256"
       " -sigalg SHA256withECDSA -dname \"CN=e\" -validity 365" + J +
           "keytool -certreq -keystore \"k.jceks\" -alias \"ec_new\" -file \"e.csr\""},
      {"jks DC-only subject", "t.jks", std::nullopt, "DC=example,DC=com", 2048, "RSA",
       "keytool -genkeypair -keystore \"t.jks\" -alias \"myalias_new\" -keyalg RSA -keysize 4096"
       " -sigalg SHA256withRSA -dname \"\" -validity 365" + J +
           "keytool -certreq -keystore \"t.jks\" -alias \"myalias_new\" -file \"myalias.csr\""},
      {"kdb EC 384, every DN field", "/var/mqm/key.kdb", std::nullopt,
       "CN=mq,OU=IT,O=Acme,L=Paris,ST=IDF,C=FR,emailAddress=a@b.c", 384, "EC",
       "runmqakm -certreq -create -db \"/var/mqm/key.kdb\" -stashed -label \"mq_new\""
       " -dn \"cn=mq,ou=IT,o=Acme,l=Paris,st=IDF,c=FR\" -size 384 -sig_alg EC -key_type EC"
       " -file \"/var/mqm/key_mq.csr\""},
      {"cms RSA with alias, relative path", "/var/mqm/../mqm/q.cms", "ibmwebspheremq", "O=Acme", 2048, "RSA",
       "runmqakm -certreq -create -db \"/var/mqm/../mqm/q.cms\" -stashed -label \"ibmwebspheremq_new\""
       " -dn \"o=Acme\" -size 4096 -sig_alg SHA256WithRSA -file \"/var/mqm/q_ibmwebspheremq.csr\""},
      {"kdb DC-only subject", "/k/key.kdb", "", "DC=ad,DC=ch", 2048, "RSA",
       "runmqakm -certreq -create -db \"/k/key.kdb\" -stashed -label \"cert_new\" -dn \"\""
       " -size 4096 -sig_alg SHA256WithRSA -file \"/k/key_cert.csr\""},
      {"pem EC 384 still P-256", "/etc/ssl/server.pem", "alias_1", "CN=www,O=Acme,C=FR", 384, "EC",
       "openssl ecparam -name prime256v1 -genkey -noout -out \"server.key\"" + J +
           "openssl req -new -key \"server.key\" -out \"server.csr\" -subj \"/C=FR/O=Acme/CN=www/\""},
      {"crt CN and e-mail", "site.crt", std::nullopt, "emailAddress=admin@example.org,CN=www", 2048, "RSA",
       "openssl genrsa -out \"site.key\" 4096" + J +
           "openssl req -new -key \"site.key\" -out \"site.csr\" -subj \"/CN=www/emailAddress=admin@example.org/\""},
      {"der DC-only subject", "/x/a.der", std::nullopt, "DC=example,DC=com", 4096, "RSA",
       "openssl genrsa -out \"a.key\" 4096" + J +
           "openssl req -new -key \"a.key\" -out \"a.csr\" -subj \"/\""},
      {"empty base name falls back to CN", "/certs/", std::nullopt, "CN=host", 2048, "RSA",
       "openssl genrsa -out \"host.key\" 4096" + J +
           "openssl req -new -key \"host.key\" -out \"host.csr\" -subj \"/CN=host/\""},
      {"csr file", "req.csr", std::nullopt, "CN=x", 1024, "RSA", ""},
      {"key file", "a.key", std::nullopt, "CN=x", 1024, "RSA", ""},
  };
  // runmqakm lowercases attribute keys, drops emailAddress and writes the CSR beside the database
  // as stem_label.csr after lexical normalisation (/var/mqm/../mqm becomes /var/mqm). keytool
  // writes label.csr. openssl names key and CSR from the file stem in the current directory, or
  // from the CN when the stem is empty.
  for (const auto& c : cases)
    EXPECT_EQ(csr_cmd(c.file, c.alias, c.subject, c.key_size, c.key_algo), c.expected) << c.name;
}

// Replacement deletes the CA entry, then adds the new certificate under the same name. Without an
// alias the literal ALIAS is written, and the new file appears as new_label.crt in angle brackets.
// PEM and CSR files give an empty string.
TEST(RenewalCommands, CaReplacementPerFamily) {
  struct Case {
    std::string file;
    std::optional<std::string> alias;
    std::string expected;
  };
  const Case cases[] = {
      {"trust.p12", std::nullopt,
       "keytool -delete -keystore \"trust.p12\" -alias \"ALIAS\"" + J +
           "keytool -importcert -keystore \"trust.p12\" -alias \"ALIAS\" -file \"<new_ALIAS.crt>\" -trustcacerts"},
      {"/jre/cacerts", "digicertroot",
       "keytool -delete -keystore \"/jre/cacerts\" -alias \"digicertroot\"" + J +
           "keytool -importcert -keystore \"/jre/cacerts\" -alias \"digicertroot\" -file"
           " \"<new_digicertroot.crt>\" -trustcacerts"},
      {"key.kdb", "root ca",
       "runmqakm -cert -delete -db \"key.kdb\" -stashed -label \"root ca\"" + J +
           "runmqakm -cert -add -db \"key.kdb\" -stashed -label \"root ca\" -file \"<new_root ca.crt>\""
           " -format ascii -trust enable"},
      {"ca.pem", "alias_1", ""},
      {"ca.csr", "x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_cmd(c.file, c.alias), c.expected) << c.file;
}

// Runs text with /bin/sh in dir, with stand-ins for the three tools first on
// PATH; each stand-in appends "tool|arg" lines to calls.txt.
std::string run_with_stand_ins(const TempDir& dir, const std::string& text) {
  // Each script prints every argument on its own tool|arg line, appended to the file named by
  // CALLS, so a value split or expanded by the shell shows up as different lines.
  for (const char* tool : {"keytool", "runmqakm", "openssl"}) {
    // The chmod below makes the written script executable; without it the shell could not run it
    // by name from PATH.
    std::string path = dir.write(std::string("bin/") + tool,
                                 std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s|%s\\n' ") +
                                     tool + " \"$a\"; done >> \"$CALLS\"\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string script = dir.write("pasted.sh", text + "\n");
  // sh -n parses the script first, so unbalanced quoting fails before any line runs. The bin
  // directory leads PATH, so the recording scripts shadow installed tools, and cd makes any stray
  // touch land in dir.
  std::string cmd = "cd '" + dir.path() + "' && sh -n pasted.sh && CALLS='" + dir.file("calls.txt") +
                    "' PATH='" + dir.file("bin") + ":/usr/bin:/bin' sh pasted.sh";
  // A non-zero exit from either sh fails here, with the pasted text shown.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << text;
  // calls.txt is appended to on every run, so each call returns every line recorded in dir so far,
  // earlier runs included; the checks below only need each line present.
  return vantrel::testing::read_text(dir.file("calls.txt"));
}

// The values carry command substitution, backticks, quotes, semicolons and a trailing backslash,
// each of which would create a pwned file or change the arguments if the shell interpreted it.
TEST(RenewalCommands, HostileValuesStayInertWhenPasted) {
  TempDir dir;
  const std::string evil_cn = "$(touch pwned_cn)`touch pwned_bq`\\\" ; touch pwned_q";
  const std::string subject = "CN=" + evil_cn + ",O=Acme";
  const std::string alias = "a\"; touch pwned_alias; echo \"$HOME\\";
  const std::string file = "ks$(touch pwned_file).jks";

  // The four runs cover the keytool CSR and replacement, runmqakm through a .kdb name and openssl
  // through a .pem name.
  std::string calls;
  calls += run_with_stand_ins(dir, csr_cmd(file, alias, subject, 2048, "RSA"));
  calls += run_with_stand_ins(dir, replace_cmd(file, alias));
  calls += run_with_stand_ins(dir, csr_cmd("q$(touch pwned_kdb).kdb", alias, subject, 2048, "RSA"));
  calls += run_with_stand_ins(dir, csr_cmd("`touch pwned_pem`.pem", alias, subject, 2048, "RSA"));

  // Any touch that ran would have made a pwned file here, the scripts' working directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("pwned"), std::string::npos) << entry.path();
  // Every value reaches the tool byte for byte.
  EXPECT_NE(calls.find("keytool|" + file + "\n"), std::string::npos) << calls;
  // The CSR label and the replacement alias are the alias with and without _new.
  EXPECT_NE(calls.find("keytool|" + alias + "_new\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("keytool|" + alias + "\n"), std::string::npos) << calls;
  // Each DN form arrives as one argument: keytool with comma-space joins, runmqakm with lowercase
  // keys, openssl reversed with a trailing slash.
  EXPECT_NE(calls.find("keytool|CN=" + evil_cn + ", O=Acme\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("runmqakm|cn=" + evil_cn + ",o=Acme\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("openssl|/O=Acme/CN=" + evil_cn + "/\n"), std::string::npos) << calls;
  // The openssl key file name keeps the backticks of the .pem stem.
  EXPECT_NE(calls.find("openssl|`touch pwned_pem`.key\n"), std::string::npos) << calls;
}

}  // namespace
}  // namespace vantrel
