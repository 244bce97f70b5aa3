// Integration tests: launchers built with a probe payload, and the delivered
// executable.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "process_harness.h"
#include "tests/support/ssh_server.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::field;
using launcher_test::list_directory;
using launcher_test::make_scratch_directory;
using launcher_test::Options;
using launcher_test::Process;
using launcher_test::remove_tree;
using launcher_test::Result;
using vantrel::testing::SshServer;

const char kMainEntry[] = "probe.exe.bin";

std::string real_path(const std::string& p) { return fs::canonical(p).string(); }
std::string parent_of(const std::string& p) { return fs::path(p).parent_path().string(); }

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every test gets its own TMPDIR, which must be empty again after the run.
class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = make_scratch_directory("run");
    ASSERT_FALSE(scratch_.empty());
    tmp_ = scratch_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
  }
  void TearDown() override { remove_tree(scratch_); }

  Options probe(std::vector<std::string> args, const char* launcher = PROBE_LAUNCHER) {
    Options o;
    o.program = launcher;
    o.args = std::move(args);
    o.env["TMPDIR"] = tmp_;
    return o;
  }
  // The unpack directory the probe reported, checked against the protocol.
  std::string unpack_directory_of(const std::string& out, pid_t launcher_pid) {
    auto self = field(out, "self");
    auto time_us = field(out, "env TAVRIX_ONEFILE_TIME_US");
    auto random = field(out, "env TAVRIX_ONEFILE_RANDOM");
    if (!self || !time_us || !random) return {};
    std::string dir = tmp_ + "/onefile_" + std::to_string(launcher_pid) + "_" + *time_us + "_" + *random;
    EXPECT_EQ(*self, dir + "/" + kMainEntry);
    EXPECT_TRUE(std::regex_match(*time_us, std::regex("[0-9]{6}"))) << *time_us;
    EXPECT_TRUE(std::regex_match(*random, std::regex("[A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]"))) << *random;
    return dir;
  }
  void expect_tmp_empty() { EXPECT_EQ(list_directory(tmp_), std::vector<std::string>{}); }

  std::string scratch_, tmp_;
};

TEST_F(LauncherRun, PassesArgumentsProtocolAndExitCode) {
  Options o = probe({"hello world", "", "exit=7"});
  // Inherited values must not influence the run.
  o.env["TAVRIX_ONEFILE_PARENT"] = "999999";
  o.env["TAVRIX_ONEFILE_TIME_US"] = "123456";
  o.env["TAVRIX_ONEFILE_RANDOM"] = "AAAAAAAAAAA";
  o.env["TAVRIX_ONEFILE_START"] = "1_2";
  o.before_exec = [] { close_range(3, ~0U, 0); };  // only what the launcher opens
  Process p(o);
  int status = p.finish();
  ASSERT_TRUE(WIFEXITED(status)) << p.err();
  EXPECT_EQ(WEXITSTATUS(status), 7);
  const std::string& out = p.out();
  std::string launcher = real_path(PROBE_LAUNCHER);
  EXPECT_EQ(field(out, "argv[0]"), launcher);
  EXPECT_EQ(field(out, "argv[1]"), "hello world");
  EXPECT_EQ(field(out, "argv[2]"), "");
  EXPECT_EQ(field(out, "argv[3]"), "exit=7");
  EXPECT_EQ(field(out, "env TAVRIX_ONEFILE_PARENT"), std::to_string(p.pid()));
  EXPECT_EQ(field(out, "env TAVRIX_ONEFILE_DIRECTORY"), parent_of(launcher));
  EXPECT_EQ(field(out, "env TAVRIX_ORIGINAL_ARGV0"), PROBE_LAUNCHER);
  EXPECT_EQ(field(out, "env TAVRIX_ONEFILE_START"), "(unset)");
  EXPECT_NE(field(out, "env TAVRIX_ONEFILE_TIME_US"), "123456");
  EXPECT_NE(field(out, "env TAVRIX_ONEFILE_RANDOM"), "AAAAAAAAAAA");
  EXPECT_FALSE(unpack_directory_of(out, p.pid()).empty());
  // Nothing the launcher opened reaches the application, and its signal
  // state is the caller's.
  EXPECT_EQ(field(out, "fds"), "");
  EXPECT_EQ(field(out, "sigchld"), "default");
  EXPECT_EQ(field(out, "blocked"), "");
  EXPECT_EQ(p.err(), "");
  expect_tmp_empty();
}

// The caller's SIGCHLD disposition and blocked signals pass to the
// application, and a blocked SIGCHLD does not keep the launcher waiting.
TEST_F(LauncherRun, CallerSignalStateReachesTheApplication) {
  const struct {
    const char* label;
    bool ignore_child;
    std::vector<int> blocked;
    const char* sigchld;
    const char* blocked_text;
  } cases[] = {
      {"SIGCHLD blocked", false, {SIGCHLD}, "default", "17,"},
      {"SIGCHLD ignored, SIGUSR1 blocked", true, {SIGUSR1}, "ignored", "10,"},
  };
  for (const auto& c : cases) {
    Options o = probe({"exit=5"});
    o.before_exec = [&c] {
      if (c.ignore_child) signal(SIGCHLD, SIG_IGN);
      sigset_t set;
      sigemptyset(&set);
      for (int sig : c.blocked) sigaddset(&set, sig);
      sigprocmask(SIG_BLOCK, &set, nullptr);
    };
    Process p(o);
    int status = p.finish(10000);
    ASSERT_NE(status, -1) << c.label << ": the launcher did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << c.label << " " << status;
    EXPECT_EQ(field(p.out(), "sigchld"), c.sigchld) << c.label;
    EXPECT_EQ(field(p.out(), "blocked"), c.blocked_text) << c.label;
  }
  expect_tmp_empty();
}

// Without /proc the launcher can't find itself: it aborts before anything
// is written, so nothing is left behind.
TEST_F(LauncherRun, UnreadableOwnPathAbortsBeforeExtraction) {
  Options o = probe({});
  o.before_exec = [] {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
      _exit(77);
  };
  Result r = launcher_test::run(o);
  if (r.exit_code == 77) GTEST_SKIP() << "mount not permitted";
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT) << r.status << r.err;
  EXPECT_EQ(r.out, "");
  expect_tmp_empty();
}

TEST_F(LauncherRun, ExtractedTreeAndModesUnderUmask) {
  const struct {
    mode_t umask_value;
    mode_t executable, regular;
  } cases[] = {{022, 0745, 0644}, {077, 0700, 0600}};
  for (const auto& c : cases) {
    Options o = probe({"ready", "wait-stdin"});
    o.umask_value = c.umask_value;
    o.pipe_stdin = true;
    Process p(o);
    ASSERT_TRUE(p.wait_for_line("ready")) << p.out() << p.err();
    std::string dir = unpack_directory_of(p.out(), p.pid());
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(field(p.out(), "mode"), c.executable == 0745 ? "0745" : "0700");
    EXPECT_EQ(mode_of(dir + "/" + kMainEntry), c.executable);
    EXPECT_EQ(mode_of(dir), 0700);
    EXPECT_EQ(mode_of(dir + "/data/a/b/c"), 0700);
    EXPECT_EQ(mode_of(dir + "/data/a/b/c/deep.txt"), c.regular);
    std::ifstream deep(dir + "/data/a/b/c/deep.txt");
    std::string line;
    std::getline(deep, line);
    EXPECT_EQ(line, "three levels down");
    EXPECT_EQ(fs::file_size(dir + "/empty.txt"), 0u);
    EXPECT_EQ(fs::read_symlink(dir + "/link"), "data/a");
    EXPECT_EQ(fs::read_symlink(dir + "/swap"), "dup.txt");
    std::ifstream dup(dir + "/dup.txt");
    std::getline(dup, line);
    EXPECT_EQ(line, "second");
    int status = p.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_tmp_empty();
  }
}

TEST_F(LauncherRun, FirstArgumentIsOwnPathWhateverTheCallerTyped) {
  std::string launcher = real_path(PROBE_LAUNCHER);
  std::string link = scratch_ + "/via-link";
  ASSERT_EQ(symlink(launcher.c_str(), link.c_str()), 0);
  const struct {
    std::string program, argv0, cwd;
  } starts[] = {
      {launcher, "./" + fs::path(launcher).filename().string(), parent_of(launcher)},
      {link, link, ""},
      {link, "via-link", scratch_},
  };
  for (const auto& s : starts) {
    Options o = probe({});
    o.program = s.program;
    o.argv0 = s.argv0;
    o.cwd = s.cwd;
    Result r = launcher_test::run(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(field(r.out, "argv[0]"), launcher) << s.argv0;
    EXPECT_EQ(field(r.out, "env TAVRIX_ORIGINAL_ARGV0"), s.argv0);
    EXPECT_EQ(field(r.out, "env TAVRIX_ONEFILE_DIRECTORY"), parent_of(launcher));
  }
  expect_tmp_empty();
}

TEST_F(LauncherRun, ChildKilledBySignalGivesZero) {
  Result r = launcher_test::run(probe({"kill-self"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_tmp_empty();
}

TEST_F(LauncherRun, PayloadProblems) {
  Result empty = launcher_test::run(probe({}, EMPTY_LAUNCHER));
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "Error, couldn't launch child (exec): No such file or directory\n");
  EXPECT_EQ(empty.out, "");

  Result bad = launcher_test::run(probe({}, BAD_MAGIC_LAUNCHER));
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "Error, couldn't find attached data header.\n");
  expect_tmp_empty();
}

// SIGTERM reaches the launcher alone: the child gets the grace period.
TEST_F(LauncherRun, TerminationWhileChildRuns) {
  {  // ends by itself during the grace period: collected, not killed
    Options o = probe({"ready", "sleep=1000", "exit=3"});
    Process p(o);
    ASSERT_TRUE(p.wait_for_line("ready"));
    std::string dir = unpack_directory_of(p.out(), p.pid());
    kill(p.pid(), SIGTERM);
    int status = p.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);  // a normal exit code is passed on
    EXPECT_FALSE(fs::exists(dir));
  }
  {  // a hang-up of the terminal is handled the same way
    Options o = probe({"ready", "sleep=500", "exit=4"});
    Process p(o);
    ASSERT_TRUE(p.wait_for_line("ready"));
    std::string dir = unpack_directory_of(p.out(), p.pid());
    kill(p.pid(), SIGHUP);
    int status = p.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_FALSE(fs::exists(dir));
  }
  {  // ignores SIGTERM and would wait forever: killed after 5 s
    Options o = probe({"ignore-term", "ready", "wait-stdin"});
    o.pipe_stdin = true;
    Process p(o);
    ASSERT_TRUE(p.wait_for_line("ready"));
    auto start = std::chrono::steady_clock::now();
    kill(p.pid(), SIGTERM);
    kill(p.pid(), SIGINT);  // a second signal does not start a second cleanup
    // Keep stdin open: only SIGKILL can end the probe.
    int status = -1;
    double waited = 0;
    while (waited < 15 && waitpid(p.pid(), &status, WNOHANG) == 0) {
      usleep(20000);
      waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ASSERT_LT(waited, 15) << "the launcher did not end its child";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(waited, 4.5);  // the grace period was granted
  }
  expect_tmp_empty();
}

TEST_F(LauncherRun, SignalDuringExtractionRemovesDirectory) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmp_.c_str(), IN_CREATE), 0);
    Process p(probe({}, LARGE_LAUNCHER));
    pollfd pfd{watch, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    kill(p.pid(), sig);
    close(watch);
    int status = p.finish();
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 2) << sig;
    EXPECT_EQ(p.out(), "") << "the child must not start";
    expect_tmp_empty();
  }
}

TEST_F(LauncherRun, TemporaryDirectoryProblems) {
  {  // missing: created with mode 0700 and left
    std::string missing = scratch_ + "/new/tmp";
    Options o = probe({});
    o.env["TMPDIR"] = missing;
    Result r = launcher_test::run(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of(scratch_ + "/new"), 0700);
    EXPECT_EQ(mode_of(missing), 0700);
    EXPECT_EQ(list_directory(missing), std::vector<std::string>{});
  }
  {  // can't be created: a file stands in the way
    std::ofstream(scratch_ + "/file") << "x";
    Options o = probe({});
    o.env["TMPDIR"] = scratch_ + "/file/tmp";
    Result r = launcher_test::run(o);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Error, failed to open '" + scratch_ +
                          "/file/tmp/onefile_[0-9]+_[0-9]{6}_[A-Za-z0-9_-]{11}/probe\\.exe\\.bin' for writing\\.\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  {  // too long for the path buffer
    Options o = probe({});
    o.env["TMPDIR"] = std::string(4100, 't').replace(0, 1, "/");
    Result r = launcher_test::run(o);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}/onefile_{PID}_{TIME_US}_{RANDOM}'.\n");
  }
  expect_tmp_empty();
}

// An extraction failure whose message goes to a closed pipe: the launcher
// dies of SIGPIPE, but only after removing what it had written.
TEST_F(LauncherRun, FailureWithClosedStderrLeavesNothing) {
  Options o = probe({}, LARGE_LAUNCHER);
  o.before_exec = [] {
    signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG
    rlimit small{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &small);
    int p[2];
    if (pipe(p) != 0) _exit(77);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
  };
  Result r = launcher_test::run(o);
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) << r.status;
  expect_tmp_empty();
}

// A small file system that is full or read-only; needs the right to mount.
TEST_F(LauncherRun, FullOrReadOnlyTemporaryDirectory) {
  std::string mnt = scratch_ + "/mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mount not permitted";
  Options full = probe({}, LARGE_LAUNCHER);
  full.env["TMPDIR"] = mnt;
  Result r = launcher_test::run(full);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Error, couldn't unpack file to target path.: No space left on device\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_directory(mnt), std::vector<std::string>{});

  ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  Options ro = probe({});
  ro.env["TMPDIR"] = mnt;
  r = launcher_test::run(ro);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("Error, failed to open '" + mnt + "/onefile_"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  umount2(mnt.c_str(), MNT_DETACH);
}

// The delivered executable: the real application through the launcher.
TEST_F(LauncherRun, DeliveredExecutableRunsTheApplication) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        {"--no-color", "--file", LAUNCHER_FIXTURES "/server.pem"}}) {
    Options o;
    o.program = DELIVERED_EXECUTABLE;
    o.args = args;
    o.env["TMPDIR"] = tmp_;
    Result r = launcher_test::run(o);
    EXPECT_EQ(r.exit_code, 0) << args[0] << "\n" << r.out << r.err;
    if (args[0] == "--version")
      EXPECT_NE(r.out.find("vantrel_V1R1M1 V1R1M1"), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find("1 certificate in file " LAUNCHER_FIXTURES "/server.pem !"), std::string::npos) << r.out;
    expect_tmp_empty();
  }
}

// C-library files the given binary loads, as ldd reports them.
std::set<std::string> c_library_files(const std::string& binary) {
  static const std::regex family(
      "(ld-linux.*|libc|libm|libmvec|libpthread|libdl|librt|libresolv|libutil|libanl|libnsl|libnss_.*|"
      "libthread_db)\\.so.*");
  std::set<std::string> files;
  FILE* pipe = popen(("ldd '" + binary + "'").c_str(), "r");
  if (!pipe) return files;
  char line[1024];
  std::regex entry(R"(^\s*(\S+)(?:\s+=>\s+(\S+))?\s+\(0x)");
  while (fgets(line, sizeof line, pipe)) {
    std::cmatch m;
    if (!std::regex_search(line, m, entry)) continue;
    std::string path = m[2].matched ? m[2].str() : m[1].str();
    if (path.empty() || path[0] != '/') continue;
    if (std::regex_match(fs::path(path).filename().string(), family)) files.insert(path);
  }
  pclose(pipe);
  return files;
}

// A root that holds only the C library family, the delivered executable
// (/vantrel.exe), the unbundled application (/unbundled), /proc and /tmp;
// programs run inside it through chroot.
class CLibraryRoot {
 public:
  explicit CLibraryRoot(std::string root) : root_(std::move(root)) {
    files_ = c_library_files(DELIVERED_EXECUTABLE);
    for (const auto& f : c_library_files(APPLICATION_BINARY)) files_.insert(f);
    for (const auto& f : files_) {
      fs::create_directories(root_ + parent_of(f));
      fs::copy_file(fs::canonical(f), root_ + f);
    }
    fs::create_directories(root_ + "/proc");
    fs::create_directories(root_ + "/tmp");
    fs::copy_file(real_path(DELIVERED_EXECUTABLE), root_ + "/vantrel.exe");
    fs::copy_file(APPLICATION_BINARY, root_ + "/unbundled");
  }
  const std::string& path() const { return root_; }
  const std::set<std::string>& files() const { return files_; }
  // Exit code 77: chroot or mount not permitted.
  Result run(const std::string& program, std::vector<std::string> args,
             std::map<std::string, std::optional<std::string>> env = {}) const {
    Options o;
    o.program = program;
    o.args = std::move(args);
    o.env = {{"TMPDIR", "/tmp"}, {"LD_LIBRARY_PATH", std::nullopt}};
    for (auto& [name, value] : env) o.env[name] = std::move(value);
    std::string root = root_;
    o.before_exec = [root] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
          chroot(root.c_str()) != 0 || chdir("/") != 0)
        _exit(77);
    };
    return launcher_test::run(o);
  }

 private:
  std::string root_;
  std::set<std::string> files_;
};

// Runs the delivered executable under a root that holds only the C library
// family, the executable and /proc: the application's own libraries (and
// the C++ runtime) are not visible there.
TEST_F(LauncherRun, DeliveredExecutableNeedsOnlyTheCLibrary) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for chroot";
  CLibraryRoot root(scratch_ + "/root");
  ASSERT_FALSE(root.files().empty());
  auto in_root = [&](const std::string& program, std::vector<std::string> args) {
    return root.run(program, std::move(args));
  };
  fs::copy_file(LAUNCHER_FIXTURES "/server.pem", root.path() + "/server.pem");
  Result r = in_root("/vantrel.exe", {"--version"});
  if (r.exit_code == 77) GTEST_SKIP() << "chroot or mount not permitted";
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = in_root("/vantrel.exe", {"--no-color", "--file", "/server.pem"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(list_directory(root.path() + "/tmp"), std::vector<std::string>{});

  // Control: when the application needs libraries beyond the C library,
  // the unbundled binary must fail in this root.
  std::string ldd_text;
  if (FILE* pipe = popen(("ldd '" APPLICATION_BINARY "'"), "r")) {
    char line[1024];
    while (fgets(line, sizeof line, pipe)) ldd_text += line;
    pclose(pipe);
  }
  size_t listed = std::count(ldd_text.begin(), ldd_text.end(), '\n');
  if (listed > root.files().size() + 1 /* vdso */) {
    Result raw = in_root("/unbundled", {"--version"});
    EXPECT_NE(raw.exit_code, 0) << "the root hides nothing";
  }
}

// The same root fetching a PEM over SSH/SFTP from a server on 127.0.0.1 with
// a key login: the SSH library and what it needs travel in the payload.
TEST_F(LauncherRun, DeliveredExecutableFetchesOverSshWithOnlyTheCLibrary) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for chroot";
  if (std::string why = SshServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
  SshServer server;
  CLibraryRoot root(scratch_ + "/root");
  fs::create_directories(root.path() + "/home/.ssh");
  std::ofstream(root.path() + "/home/.ssh/known_hosts") << server.known_hosts_line() << "\n";
  fs::copy_file(server.client_key_path(), root.path() + "/key");
  Result r = root.run("/vantrel.exe",
                      {"--no-color", "--remote", "127.0.0.1", "--remote-port", std::to_string(server.port()),
                       "--remote-user", "root", "--remote-key", "/key", "--file", LAUNCHER_FIXTURES "/server.pem"},
                      {{"HOME", "/home"}});
  if (r.exit_code == 77) GTEST_SKIP() << "chroot or mount not permitted";
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err << server.log();
  EXPECT_NE(r.out.find("✅ Connected to 127.0.0.1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 certificate in file /tmp/vantrel_remote_127.0.0.1_"), std::string::npos) << r.out;
  EXPECT_EQ(list_directory(root.path() + "/tmp"), std::vector<std::string>{});
}

}  // namespace
