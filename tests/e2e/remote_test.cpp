// Remote files through the built binary: fetched over SFTP from a real
// OpenSSH server on 127.0.0.1 (tests/support/ssh_server.h), then analysed
// like local files. Every run has a private HOME and a TMPDIR that must end
// empty, whatever the outcome.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

// Fixture paths are absolute, built from VANTREL_SOURCE_DIR, so they stay valid whatever working
// folder run() gives the binary.
const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/fixtures";
const std::string kStandIn = std::string(VANTREL_SOURCE_DIR) + "/tests/support/kdb_tool_stand_in.sh";
// Tests search stdout, stderr and the JSON exports for these two strings; a test fails if either
// one appears there.
const std::string kP12Password = "s3cret-p12";
const std::string kKdbPassword = "S3cret-kdb";

// A plain substring test. An empty part is always found, so every expectation built on has() needs
// a non-empty needle to mean anything.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns nullopt rather than empty text for an absent file, so a before/after comparison tells
// "never existed" apart from "existed but empty".
std::optional<std::string> read_if_exists(const std::string& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_text(path);
}

// The binary copied into a scratch folder (exports land beside it), a
// private HOME, TMPDIR and working folder, the key-database stand-in on the
// search path, and a folder that plays the server's file system.
class RemoteRunBase : public ::testing::Test {
 protected:
  // Must run before run(). run() lists tmp(), which is created here, and binary_ stays empty until
  // this point. Copying the binary into dir_ means the exports written beside it land under dir_,
  // where json_exports() looks for them.
  void prepare() {
    binary_ = dir_.file("vantrel");
    fs::copy_file(VANTREL_BINARY, binary_);
    // In run(), bin leads PATH, and tmp, home and cwd become TMPDIR, HOME and the working folder.
    for (const char* sub : {"bin", "tmp", "home", "cwd"}) fs::create_directories(dir_.file(sub));
    // Because bin comes first on the PATH built in run(), this link is the runmqakm that the
    // binary finds for the key-database tests.
    fs::create_symlink(kStandIn, dir_.file("bin/runmqakm"));
  }
  std::string tmp() const { return dir_.file("tmp"); }
  std::string home() const { return dir_.file("home"); }
  std::string known_hosts() const { return home() + "/.ssh/known_hosts"; }
  // The file is truncated, so each call replaces every earlier entry. Creating .ssh first lets
  // this run after a test has removed that folder.
  void set_known_hosts(const std::vector<std::string>& lines) {
    fs::create_directories(home() + "/.ssh");
    std::ofstream out(known_hosts(), std::ios::trunc);
    for (const auto& l : lines) out << l << "\n";
  }
  // Copies a fixture into the remote folder under name.
  std::string put_remote(const std::string& name, const std::string& fixture) {
    // name may hold subfolders, as in "v1.d/chain", hence the parent creation. copy_file with
    // default options throws if the target exists, so each name is used once per test.
    std::string path = remote_.file(name);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(fixture, path);
    return path;
  }
  std::vector<std::string> remote_args(const SshServer& server, const std::string& host, const std::string& path,
                                       const std::string& user = "root") const {
    // The order matters: index 3 is the port text, which the argument-error test overwrites with
    // "0".
    return {"--remote", host, "--remote-port", std::to_string(server.port()), "--remote-user", user, "--file", path};
  }
  std::string connecting(const SshServer& server, const std::string& host, const std::string& how,
                         const std::string& user = "root") const {
    // The banner the binary prints before logging in. how is the method text, such as "key:
    // <path>", "password" or "SSH agent / default key".
    return "🔑 Connecting to " + host + ":" + std::to_string(server.port()) + " as " + user + " (" + how + ")\n";
  }
  std::string failed(const SshServer& server, const std::string& host) const {
    // Only the prefix up to the dash is built, because the cause after it varies. Callers
    // therefore match it with has() and never with equality.
    return "❌ Error: SSH connection to " + host + ":" + std::to_string(server.port()) + " failed — ";
  }

  ProcessResult run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                    int sigint_after_ms = 0) {
    // Fixed leading options. --no-color keeps escape codes out of the text the tests match, and
    // every run gets the same --date value.
    args.insert(args.begin(), {binary_, "--no-color", "--date", "2030-01-01"});
    ProcessOptions o;
    // The caller's env entries are appended after these defaults. PATH is cut down to bin plus the
    // system folders.
    o.env = {{"TZ", "UTC"}, {"PATH", dir_.file("bin") + ":/usr/bin:/bin"}, {"TMPDIR", tmp()}, {"HOME", home()}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    // Without an agent socket or askpass helper, the login can only use the key, password or files
    // given through the options and HOME.
    o.unset_env = {"SSH_AUTH_SOCK", "SSH_ASKPASS"};
    bool password_given = false;
    // VANTREL_REMOTE_PASSWORD is removed from the inherited environment unless the caller passes
    // it, so a value set in the outer shell cannot change a test.
    for (const auto& e : env) password_given |= e.first == "VANTREL_REMOTE_PASSWORD";
    if (!password_given) o.unset_env.push_back("VANTREL_REMOTE_PASSWORD");
    o.cwd = dir_.file("cwd");
    o.sigint_after_ms = sigint_after_ms;
    ProcessResult r = run_process(args, o);
    std::string left;
    for (const auto& e : fs::directory_iterator(tmp())) left += " " + e.path().filename().string();
    EXPECT_EQ(left, "") << "left in TMPDIR after: " << args.back() << "\n" << r.out;
    return r;
  }
  // LOCAL_PATH of the line "📥 Fetching REMOTE → LOCAL_PATH", or "".
  static std::string local_copy(const std::string& out, const std::string& remote) {
    // Example: for output "📥 Fetching /r/chain.pem → /t/tmp/x.pem\n" this returns "/t/tmp/x.pem".
    const std::string head = "📥 Fetching " + remote + " → ";
    auto at = out.find(head);
    // An empty result later fails the prefix check in expect_copy_name. That way a missing
    // Fetching line shows up as a failure.
    if (at == std::string::npos) return "";
    at += head.size();
    // If no newline follows, find gives npos and substr takes the rest of the output.
    return out.substr(at, out.find('\n', at) - at);
  }
  // Checks a local copy's name: TMPDIR/vantrel_remote_<host_safe>_<random><ext>.
  void expect_copy_name(const std::string& local, const std::string& host_safe, const std::string& ext) {
    const std::string prefix = tmp() + "/vantrel_remote_" + host_safe + "_";
    // rfind(prefix, 0) == 0 is a starts-with test. An ASSERT here returns only from this helper,
    // and the calling test goes on.
    ASSERT_EQ(local.rfind(prefix, 0), 0u) << local;
    ASSERT_GT(local.size(), prefix.size() + ext.size()) << "no random part: " << local;
    EXPECT_EQ(local.substr(local.size() - ext.size()), ext) << local;
    // No '/' after the prefix means the copy sits directly in TMPDIR and not in a subfolder.
    EXPECT_EQ(local.find('/', prefix.size()), std::string::npos) << local;
  }
  // The JSON exports beside the binary.
  std::vector<fs::path> json_exports() {
    std::vector<fs::path> found;
    // The walk is recursive over all of dir_, so exports in subfolders such as json count. The
    // binary, the key links and the remote files are skipped by the extension test.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.path().extension() == ".json") found.push_back(e.path());
    return found;
  }
  std::string all_exports() {
    // The exports are joined into one text that is used only for substring searches for secrets.
    std::string text;
    for (const auto& p : json_exports()) text += read_text(p.string());
    return text;
  }

  TempDir dir_;
  // The password tests log in as a separate account, which must read the files placed here.
  TempDir remote_{TempDir::Reach::AllUsers};  // read by the throwaway account too
  std::string binary_;
};

// Key logins against one server shared by the suite (it is never changed).
class RemoteRun : public RemoteRunBase {
 protected:
  static void SetUpTestSuite() {
    // This runs once for the whole suite. When the server cannot be started here, server_ stays
    // null and SetUp skips each test.
    if (!SshServer::available()) return;
    try {
      server_ = std::make_unique<SshServer>();
    } catch (const std::exception& e) {
      // The constructor's error is recorded instead of thrown, so every test fails through the
      // ASSERT_TRUE in SetUp with this message.
      start_error_ = e.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // Skipping comes before the null check, so machines without the server tools skip instead of
    // failing.
    if (std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server_) << start_error_;
    prepare();
    // Each test starts with a known_hosts holding only the shared server's line. Tests that need
    // another entry replace the whole file.
    set_known_hosts({server_->known_hosts_line()});
  }
  const SshServer& server() const { return *server_; }
  // Key login uses the client key that the shared server accepts, appended after the common remote
  // options.
  std::vector<std::string> key_args(const std::string& host, const std::string& path) const {
    auto args = remote_args(server(), host, path);
    args.insert(args.end(), {"--remote-key", server().client_key_path()});
    return args;
  }

  static inline std::unique_ptr<SshServer> server_;
  static inline std::string start_error_;
};

TEST_F(RemoteRun, KeyLoginFetchesAndAnalysesEachKindOfFile) {
  struct Case {
    std::string name;  // in the remote folder
    std::string fixture;
    std::vector<std::string> extra;
    std::string ext;                    // of the local copy
    std::string analysis_before_local;  // the analysis names the local copy
    std::string analysis_after_local;
  };
  const Case cases[] = {
      {"chain.pem", kFixtures + "/chain.pem", {}, ".pem", "3 certificates in file ", " !\n"},
      {"store.p12", kFixtures + "/keystores/store.p12", {"--password", kP12Password, "--output", "json"}, ".p12",
       "Total 3 certificates in file ", " (1 trusted, 2 private).\n"},
      // A file name holding a backslash: the extension is read after it.
      {"odd\\chain.pem", kFixtures + "/chain.pem", {}, ".pem", "3 certificates in file ", " !\n"},
      // A dot in a folder's name is no extension of the file.
      {"v1.d/chain", kFixtures + "/chain.pem", {}, ".bin", "❌ Error: Unsupported file ",
       " type application/octet-stream !\n"},
  };
  // Only the .p12 case asks for JSON output. Exports therefore exist exactly when keytool is
  // present, which is what the check after the loop asserts.
  const bool keytool = ::access("/usr/bin/keytool", X_OK) == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ext == ".p12" && !keytool) continue;  // the keystore reader needs keytool
    const std::string remote = put_remote(c.name, c.fixture);
    auto args = key_args("127.0.0.1", remote);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The local path is read from the output, then used to build the exact expected sequence of
    // Connecting, Connected and Fetching lines.
    const std::string local = local_copy(r.out, remote);
    expect_copy_name(local, "127.0.0.1", c.ext);
    const std::string expected = connecting(server(), "127.0.0.1", "key: " + server().client_key_path()) +
                                 "✅ Connected to 127.0.0.1\n📥 Fetching " + remote + " → " + local + "\n";
    EXPECT_TRUE(has(r.out, expected)) << r.out;
    EXPECT_TRUE(has(r.out, c.analysis_before_local + local + c.analysis_after_local)) << r.out;
    // SetUp already recorded the host, so the binary must not suggest --trust-new-host.
    EXPECT_FALSE(has(r.out, "--trust-new-host")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, kP12Password));
  }
  EXPECT_EQ(json_exports().empty(), !keytool);
  EXPECT_FALSE(has(all_exports(), kP12Password));
}

TEST_F(RemoteRun, KeyDatabaseComesWithItsStash) {
  // Absolute PEM paths: the stand-in still finds them once the database is
  // copied into TMPDIR.
  const std::string pems = kFixtures + "/kdb/";
  // The database is a text file read by the runmqakm script: a password line, a format, an expiry,
  // and three cert lines of marker|label|PEM path.
  const std::string kdb = "password=" + kKdbPassword + "\nformat=CMS\nexpiry=never\ncert=!|Fixture KDB Root|" + pems +
                          "root.pem\ncert=-|web server|" + pems + "web.pem\ncert=-|client|" + pems + "client.pem\n";
  const std::string remote = remote_.write("db/keys.kdb", kdb);
  // The stash lies beside keys.kdb with the .sth extension. With --stashed, the binary fetches it
  // as well.
  const std::string stash = remote_.write("db/keys.sth", kKdbPassword + "\n");
  auto args = key_args("127.0.0.1", remote);
  args.push_back("--stashed");
  ProcessResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string local = local_copy(r.out, remote);
  expect_copy_name(local, "127.0.0.1", ".kdb");
  EXPECT_TRUE(has(r.out, "📥 Fetched companion " + stash + "\n")) << r.out;
  // The analysis header names the local copy in TMPDIR, not the remote path.
  EXPECT_TRUE(has(r.out, " === Keystore format CMS for MQ in file " + local + " === ")) << r.out;
  EXPECT_TRUE(has(r.out, "3 Certificates found.")) << r.out;
  EXPECT_TRUE(has(r.out, "📄 Certificate 1: CN=Fixture KDB Root")) << r.out;
  // The password read from the stash must not be echoed anywhere.
  EXPECT_FALSE(has(r.out + r.err, kKdbPassword));

  // With a password no companion is fetched.
  args = key_args("127.0.0.1", remote);
  // The same remote database is opened with an explicit password, so no stash should be fetched.
  args.insert(args.end(), {"--password", kKdbPassword});
  r = run(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(has(r.out, "companion")) << r.out;
  EXPECT_TRUE(has(r.out, "3 Certificates found.")) << r.out;

  // Any case of the extension; a missing companion is a warning and the
  // local analysis goes on (and misses the stash).
  const std::string lone = remote_.write("db/LONE.KDB", kdb);
  args = key_args("127.0.0.1", lone);
  args.push_back("--stashed");
  r = run(args);
  // The match stops at "db/LONE.", leaving open which case the binary uses for the stash extension
  // it looked for.
  EXPECT_TRUE(has(r.out, "⚠  Warning: .sth file not found on remote (" + remote_.file("db/LONE."))) << r.out;
  // Only the messages are checked here; the exit status of this run is not asserted.
  EXPECT_TRUE(has(r.out, "With parameter -stashed file ") && has(r.out, "must be exist")) << r.out;
}

TEST_F(RemoteRun, ExportsAreNamedAfterTheHostsFirstLabel) {
  const std::string remote = put_remote("chain.pem", kFixtures + "/chain.pem");
  const std::pair<std::string, std::string> cases[] = {{"127.0.0.1", "127_"}, {"localhost", "localhost_"}};
  for (const auto& [host, prefix] : cases) {
    SCOPED_TRACE(host);
    // Clearing the json folder before each host lets exactly one export be expected per case.
    fs::remove_all(dir_.file("json"));
    // known_hosts entries are matched by the host text used, so the line is recorded under the
    // same name the binary is given.
    set_known_hosts({server().known_hosts_line(host)});
    auto args = key_args(host, remote);
    args.insert(args.end(), {"--output", "json"});
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "✅ Connected to " + host + "\n")) << r.out;
    // Both hosts consist only of characters kept in copy names, so the raw host serves as
    // host_safe.
    expect_copy_name(local_copy(r.out, remote), host, ".pem");
    auto exports = json_exports();
    ASSERT_EQ(exports.size(), 1u) << r.out;
    EXPECT_EQ(exports[0].filename().string().rfind(prefix, 0), 0u) << exports[0];
    EXPECT_TRUE(has(read_text(exports[0].string()), "\"certificates\""));
  }
}

TEST_F(RemoteRun, MetricsNameTheRemoteFileAndItsHostNotTheLocalCopy) {
  const std::string remote = put_remote("chain.pem", kFixtures + "/chain.pem");
  set_known_hosts({server().known_hosts_line("localhost")});
  // The metrics file goes into the working folder, away from TMPDIR, which run() requires to be
  // empty.
  const std::string metrics = dir_.file("cwd/vantrel.prom");
  auto args = key_args("localhost", remote);
  args.insert(args.end(), {"--metrics", metrics});
  ProcessResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = read_text(metrics);
  const std::string labels = "{file=\"" + remote + "\",host=\"localhost\"";
  EXPECT_TRUE(has(text, "vantrel_file_readable" + labels + "} 1\n")) << text;
  EXPECT_TRUE(has(text, "vantrel_file_certificates" + labels + "} 3\n")) << text;
  // Only the label prefix is matched here, because the value is a timestamp.
  EXPECT_TRUE(has(text, "vantrel_certificate_not_after_timestamp_seconds" + labels + ",alias=\"alias_1\",")) << text;
  // No metric may carry any path under TMPDIR as a label.
  EXPECT_FALSE(has(text, tmp())) << "the local copy is no label";
}

TEST_F(RemoteRun, HostKeysComeFromKnownHostsWhichIsNeverWritten) {
  // This test uses its own server, so rotating its host key cannot disturb the shared one.
  SshServer own;  // its host key changes below
  const std::string remote = put_remote("chain.pem", kFixtures + "/chain.pem");
  // This is the real home of the effective user from the password database, not the HOME given to
  // the binary. The final check shows that file is left alone.
  const std::string account_known_hosts = std::string(::getpwuid(::geteuid())->pw_dir) + "/.ssh/known_hosts";
  const auto account_before = read_if_exists(account_known_hosts);
  const std::string warning = "⚠  --trust-new-host: unknown host keys will be accepted for this run.\n";
  auto attempt = [&](bool trust) {
    auto args = remote_args(own, "127.0.0.1", remote);
    args.insert(args.end(), {"--remote-key", own.client_key_path()});
    if (trust) args.push_back("--trust-new-host");
    return run(args);
  };
  auto expect_refused = [&](const ProcessResult& r) {
    // A refusal means status 1, the failure prefix, and neither a Connected nor a Fetching line.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, failed(own, "127.0.0.1"))) << r.out;
    EXPECT_FALSE(has(r.out, "✅ Connected")) << r.out;
    EXPECT_FALSE(has(r.out, "📥 Fetching")) << r.out;
  };

  // Unknown: no known_hosts at all, or one that knows the host on port 22 only.
  const std::string line = own.known_hosts_line();
  // Replaces the host field before the first space with the bare address. known_hosts reads a bare
  // host as port 22, which does not match the server's real port.
  const std::string on_port_22 = "127.0.0.1" + line.substr(line.find(' '));
  for (bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "host known on port 22 only" : "no known_hosts");
    // The .ssh folder is removed first, so each case starts from no file or from exactly one line.
    fs::remove_all(home() + "/.ssh");
    if (with_file) set_known_hosts({on_port_22});
    const auto before = read_if_exists(known_hosts());
    expect_refused(attempt(false));
    ProcessResult r = attempt(true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, warning)) << r.out;
    // The warning must come before the Connecting line. If it were missing, find would give npos
    // and this check would fail as well.
    EXPECT_LT(r.out.find(warning), r.out.find("🔑 Connecting")) << r.out;
    EXPECT_TRUE(has(r.out, "3 certificates in file ")) << r.out;
    // Even an accepted new key must not be written back into known_hosts.
    EXPECT_EQ(read_if_exists(known_hosts()), before) << "known_hosts was written";
  }

  // Recorded with another key, of another type or after a key change:
  // refused, trusted or not.
  SshServer::generate_key(dir_.file("other"), "ecdsa");
  // The .pub file starts with the key type and the encoded key. Here they are recorded under the
  // server's bracketed host and port.
  std::istringstream other_pub(read_text(dir_.file("other.pub")));
  std::string type, key;
  other_pub >> type >> key;
  set_known_hosts({"[127.0.0.1]:" + std::to_string(own.port()) + " " + type + " " + key});
  // A mismatching recorded key is refused even with --trust-new-host, which the earlier cases show
  // accepts only unknown hosts.
  for (bool trust : {false, true}) expect_refused(attempt(trust));
  set_known_hosts({line});
  // After the line is recorded, the server's key changes, so the recorded key is stale.
  own.rotate_host_key();
  for (bool trust : {false, true}) expect_refused(attempt(trust));
  // None of the four refused attempts altered the file.
  EXPECT_EQ(read_text(known_hosts()), line + "\n");
  // Control: the same server with its new key recorded.
  set_known_hosts({own.known_hosts_line()});
  // Success with the current key shows that the refusals came from key mismatch and not from a
  // broken server.
  EXPECT_EQ(attempt(false).status, 0);

  EXPECT_EQ(read_if_exists(account_known_hosts), account_before) << "the account's own known_hosts changed";
}

TEST_F(RemoteRun, KeyChoiceAndAuthenticationFailures) {
  const std::string remote = put_remote("chain.pem", kFixtures + "/chain.pem");
  const std::string wrong_password = "Not-the-pw-4711";
  fs::create_directories(home() + "/.ssh");
  // The key is stored under a name the "no default key" case treats as non-default, and it is
  // reachable as "~/.ssh/id_vantrel".
  fs::copy_file(server().client_key_path(), home() + "/.ssh/id_vantrel");
  struct Case {
    std::string label;
    std::vector<std::string> extra;
    std::string how;
    int status;
  };
  // In the first case the key wins despite the wrong password, and "how" shows the "~" expanded to
  // HOME.
  const Case cases[] = {
      {"key from the home folder, a wrong password beside it",
       {"--remote-key", "~/.ssh/id_vantrel", "--remote-pass", wrong_password},
       "key: " + home() + "/.ssh/id_vantrel",
       0},
      {"key not authorized", {"--remote-key", server().wrong_key_path()}, "key: " + server().wrong_key_path(), 1},
      {"missing key file", {"--remote-key", dir_.file("none")}, "key: " + dir_.file("none"), 1},
      {"no agent and no default key in the home folder", {}, "SSH agent / default key", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto args = remote_args(server(), "127.0.0.1", remote);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(has(r.out, connecting(server(), "127.0.0.1", c.how))) << r.out;
    if (c.status == 0) {
      EXPECT_TRUE(has(r.out, "3 certificates in file ")) << r.out;
    } else {
      EXPECT_TRUE(has(r.out, failed(server(), "127.0.0.1"))) << r.out;
      EXPECT_FALSE(has(r.out, "📥 Fetching")) << r.out;
    }
    // Even the unused wrong password must not be echoed.
    EXPECT_FALSE(has(r.out + r.err, wrong_password));
  }

  // The default key is the one in HOME, not in the account's folder.
  fs::copy_file(server().client_key_path(), home() + "/.ssh/id_ed25519");
  ProcessResult r = run(remote_args(server(), "127.0.0.1", remote));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, connecting(server(), "127.0.0.1", "SSH agent / default key"))) << r.out;
}

TEST_F(RemoteRun, ArgumentErrorsStopBeforeConnectingAndPortZeroIs22) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--remote", "127.0.0.1", "--remote-user", "root"},
       "❌ Error: --remote requires --file to specify the remote path.\n"},
      {{"--remote", "127.0.0.1", "--file", "/x.pem"}, "❌ Error: --remote requires --remote-user"},
  };
  // Each argument error must stop the run before any connection attempt.
  for (const auto& [args, message] : cases) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, message)) << r.out;
    EXPECT_FALSE(has(r.out, "🔑 Connecting")) << r.out;
  }

  // If something answered on port 22, port 0 would reach it. The argument cases above still count
  // when this skips.
  if (SshServer::accepts_connections(22)) GTEST_SKIP() << "something listens on 127.0.0.1:22; port 0 not tried";
  auto args = remote_args(server(), "127.0.0.1", "/x.pem");
  // Index 3 is the --remote-port value in the order remote_args builds.
  args[3] = "0";
  ProcessResult r = run(args);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "🔑 Connecting to 127.0.0.1:22 as root (SSH agent / default key)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "❌ Error: SSH connection to 127.0.0.1:22 failed — ")) << r.out;
}

TEST_F(RemoteRun, MissingRemoteFilesFailCleanly) {
  // The second path uses backslashes; its copy still ends in ".pem", as checked below.
  for (const std::string& remote : {remote_.file("missing.pem"), std::string("C:\\certs\\x.pem")}) {
    SCOPED_TRACE(remote);
    ProcessResult r = run(key_args("127.0.0.1", remote));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "✅ Connected to 127.0.0.1\n")) << r.out;
    // The Fetching line appears before the failure. run() then shows that the partial copy was
    // removed from TMPDIR.
    expect_copy_name(local_copy(r.out, remote), "127.0.0.1", ".pem");
    // One error line, naming the file or the cause.
    std::vector<std::string> errors;
    std::istringstream lines(r.out + r.err);
    // Lines from both streams are gathered, so a duplicate error on either stream makes the count
    // exceed 1.
    for (std::string l; std::getline(lines, l);)
      if (has(l, "❌")) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u) << r.out << r.err;
    EXPECT_TRUE(has(errors[0], remote) || has(errors[0], "No such file")) << errors[0];
  }
}

TEST_F(RemoteRun, HostileHostTextKeepsTheCopyInsideTmpdir) {
  const std::string remote = put_remote("chain.pem", kFixtures + "/chain.pem");
  // Names with '/' or an empty label are never sent to a name server, so
  // these lookups stay on the machine.
  for (const std::string host : {"../../x", "a/b", "..\\..\\x"}) {
    SCOPED_TRACE(host);
    ProcessResult r = run(key_args(host, remote));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, failed(server(), host))) << r.out;
  }
  // USER@HOST in the host text still reaches 127.0.0.1 (the SSH library
  // splits it); the copy's name keeps only the safe characters.
  const std::string host = "../../x y@127.0.0.1";
  ProcessResult r = run(key_args(host, remote));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_copy_name(local_copy(r.out, remote), ".._.._x_y_127.0.0.1", ".pem");
  std::vector<std::string> outside;
  // Any file with the copy prefix anywhere under dir_ means a copy escaped TMPDIR or stayed
  // behind.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    if (has(e.path().filename().string(), "vantrel_remote_")) outside.push_back(e.path().string());
  EXPECT_EQ(outside, std::vector<std::string>{});
}

TEST_F(RemoteRun, CtrlCDuringATransferLeavesNothingBehind) {
  // 200 MB of zeros behind a PEM header, sparse on disk.
  const std::string remote = remote_.write("big.pem", "-----BEGIN CERTIFICATE-----\n");
  // 200ull << 20 is 209,715,200 bytes. resize_file fills with zeros after the header.
  fs::resize_file(remote, 200ull << 20);
  bool during_transfer = false;
  // Delays grow until one interrupt lands after fetching began. Every run, including earlier ones,
  // must leave TMPDIR empty through run().
  for (int delay_ms : {300, 800, 2000}) {
    ProcessResult r = run(key_args("127.0.0.1", remote), {}, delay_ms);
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(r.status, 130) << delay_ms << " ms\n" << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Interrupted by user")) << r.out;
    if (has(r.out, "📥 Fetching ")) {
      during_transfer = true;
      break;
    }
  }
  EXPECT_TRUE(during_transfer) << "no interrupt came during the transfer";
}

// A throwaway local account with a password, removed with the object.
class ThrowawayAccount {
 public:
  ThrowawayAccount(std::string name, const std::string& password) : name_(std::move(name)) {
    // -M creates no home folder, so the destructor has no folder to clean.
    ProcessResult r = run_process({"/usr/sbin/useradd", "-M", "-s", "/bin/sh", name_});
    if (r.status != 0) throw std::runtime_error("useradd failed: " + r.err);
    // created_ is set only once useradd has succeeded, so a failed creation never deletes an
    // account of the same name.
    created_ = true;
    // The name and password reach the script as $1 and $2, with "sh" as $0, so they are not parsed
    // into the command text.
    r = run_process({"/bin/sh", "-c", "printf '%s:%s\\n' \"$1\" \"$2\" | /usr/sbin/chpasswd", "sh", name_, password});
    if (r.status != 0) throw std::runtime_error("chpasswd failed: " + r.err);
  }
  ~ThrowawayAccount() {
    if (!created_) return;
    // Bounded retries: a finished session may still hold the account briefly.
    for (int i = 0; i < 30; ++i) {
      ProcessResult r = run_process({"/usr/sbin/userdel", "-f", name_});
      if (r.status == 0 || r.status == 6 /* no such user */) return;
      ::usleep(100 * 1000);
    }
    ADD_FAILURE() << "could not remove the test account " << name_;
  }
  // Copying is deleted so that only one object removes the account.
  ThrowawayAccount(const ThrowawayAccount&) = delete;
  ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

 private:
  std::string name_;
  bool created_ = false;
};

// Password logins for a throwaway account on a server that allows them.
class RemotePasswordRun : public RemoteRunBase {
 protected:
  void SetUp() override {
    if (std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
    // Creating and removing the account needs these tools; without them the test skips instead of
    // failing.
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/chpasswd", "/usr/sbin/userdel"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    try {
      // The account exists before its server starts.
      account_ = std::make_unique<ThrowawayAccount>(user_, password_);
      server_ = std::make_unique<SshServer>(true);
    } catch (const std::exception& e) {
      // FAIL ends SetUp with a fatal failure, so the test body does not run.
      FAIL() << e.what();
    }
    prepare();
    set_known_hosts({server_->known_hosts_line()});
  }

  // The process id keeps the name and password distinct between concurrent runs.
  const std::string user_ = "vtrl" + std::to_string(::getpid());
  const std::string password_ = "Sesame-" + std::to_string(::getpid()) + "-ssh";
  // Members are destroyed in reverse order of declaration, so declaring account_ first gives the
  // order stated below.
  std::unique_ptr<ThrowawayAccount> account_;
  std::unique_ptr<SshServer> server_;  // stopped before the account goes
};

TEST_F(RemotePasswordRun, PasswordFromTheOptionOrTheEnvironment) {
  const std::string remote = put_remote("chain.pem", kFixtures + "/chain.pem");
  const std::string wrong = "Wrong-" + std::to_string(::getpid()) + "-pw";
  struct Case {
    std::string label;
    std::vector<std::string> extra;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
  };
  const Case cases[] = {
      {"option", {"--remote-pass", password_}, {}, 0},
      {"environment", {}, {{"VANTREL_REMOTE_PASSWORD", password_}}, 0},
      {"wrong password", {"--remote-pass", wrong}, {}, 1},
      {"the option wins over the environment", {"--remote-pass", wrong}, {{"VANTREL_REMOTE_PASSWORD", password_}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Exports are cleared so that a failing case cannot pass on an earlier case's file.
    fs::remove_all(dir_.file("json"));
    auto args = remote_args(*server_, "127.0.0.1", remote, user_);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"--output", "json"});
    ProcessResult r = run(args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Every case reports the password method, including the wrong-password ones.
    EXPECT_TRUE(has(r.out, connecting(*server_, "127.0.0.1", "password", user_))) << r.out;
    if (c.status == 0) {
      const std::string local = local_copy(r.out, remote);
      expect_copy_name(local, "127.0.0.1", ".pem");
      EXPECT_TRUE(has(r.out, "3 certificates in file " + local + " !\n")) << r.out;
      EXPECT_FALSE(json_exports().empty());
    } else {
      EXPECT_TRUE(has(r.out, failed(*server_, "127.0.0.1"))) << r.out;
    }
    // Neither the right nor the wrong password may appear in the output or in any export.
    for (const std::string& secret : {password_, wrong}) {
      EXPECT_FALSE(has(r.out + r.err, secret)) << r.out << r.err;
      EXPECT_FALSE(has(all_exports(), secret));
    }
  }
}

}  // namespace
}  // namespace vantrel
