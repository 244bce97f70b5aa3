/*
 * Runs SystemProcessRunner against real processes on Linux. It checks that output is captured and
 * exit status decoded, that argv reaches the program without a shell in between, and that extra
 * environment variables are merged in. It also checks that the child gets /dev/null as stdin and
 * none of the parent's descriptors, that PATH is searched correctly, and that exec failures and
 * invalid requests are reported. The last tests cover deadlock-free reading of both streams,
 * killing the whole process group on a time-out or interrupt, and leaving no child or descriptor
 * behind. ScopedEnv, ScopedCwd and ScopedStdinPipe change process-wide state and restore it when
 * they go out of scope. process_alive and gone_soon poll /proc. The fixture gives each test a
 * fresh temporary directory and clears the process-wide interrupt flag before and after.
 */
#include "app/core/process_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/interrupt.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;
using Clock = std::chrono::steady_clock;

// Sets (or unsets) an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The previous value is saved before any change so the destructor can restore it. A null value
    // means unset.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  // Any file a test accidentally creates through a relative path lands in the current directory
  // set here, and the old directory is restored on exit.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A process counts as gone once it no longer exists or is only a zombie
// waiting for whoever inherited it.
bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return false;
  // The state letter follows the ") " that closes the command name. rfind is used because the name
  // itself may contain ")".
  std::size_t paren = stat.rfind(')');
  // A line too short to hold a state letter counts as gone.
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  char state = stat[paren + 2];
  // Z (zombie) and X (dead) both count as gone.
  return state != 'Z' && state != 'X';
}

bool gone_soon(pid_t pid) {
  // Polls every 10 ms for up to 3 s.
  for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(10ms))
    if (!process_alive(pid)) return true;
  return false;
}

std::vector<pid_t> read_pids(const std::string& text) {
  std::istringstream in(text);
  std::vector<pid_t> pids;
  // Reads whitespace-separated integers until the first thing that is not a number.
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

std::size_t open_descriptor_count() {
  std::size_t n = 0;
  // The iterator's own directory descriptor is counted too, but it is counted the same way in both
  // readings being compared.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is shared by the whole process, so an interrupt left over from an earlier test must
    // not reach this one.
    set_interrupt_pending(false);
    std::string tmpl = (fs::temp_directory_path() / "vantrel-runner-XXXXXX").string();
    // mkdtemp fills in the XXXXXX suffix in place, so tmpl then holds the created directory's
    // name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    dir_ = tmpl;
  }
  void TearDown() override {
    set_interrupt_pending(false);
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing during teardown.
    fs::remove_all(dir_, ec);
  }

  ProcessResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout = 10s,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessRequest request;
    request.argv = std::move(argv);
    request.extra_env = std::move(env);
    request.timeout = timeout;
    return runner_.run(request);
  }
  ProcessResult sh(const std::string& script, std::chrono::milliseconds timeout = 10s) {
    return run({"/bin/sh", "-c", script}, timeout);
  }

  std::string write_file(const std::string& name, const std::string& content, mode_t mode) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    // The mode decides whether the file may be executed.
    chmod(p.c_str(), mode);
    return p.string();
  }

  SystemProcessRunner runner_;
  fs::path dir_;
};

TEST_F(ProcessRunnerTest, CapturesOutputAndDecodesStatus) {
  struct Case {
    std::string script;
    long long returncode;
    std::string out, err;
  };
  // A death by signal is still reported as Exited, with the negated signal number: -15 for TERM
  // and -9 for KILL. NUL bytes and output without a final newline are kept exactly.
  const Case cases[] = {
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"printf 'a\\000b'; printf 'no newline' >&2; exit 3", 3, std::string("a\0b", 3), "no newline"},
      {"exit 255", 255, "", ""},
      {"echo before; kill -TERM $$", -15, "before\n", ""},
      {"kill -KILL $$", -9, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = sh(c.script);
    EXPECT_EQ(r.outcome, Outcome::Exited);
    EXPECT_EQ(r.returncode, c.returncode);
    EXPECT_EQ(r.ok(), c.returncode == 0);
    EXPECT_EQ(r.stdout_text, c.out);
    EXPECT_EQ(r.stderr_text, c.err);
    EXPECT_EQ(r.error, "");
  }
}

TEST_F(ProcessRunnerTest, ArgumentsReachTheProgramUnchanged) {
  // If a shell interpreted these arguments, some would create a pwned file in the current
  // directory. The empty argument must still arrive, printed as "<>".
  const std::vector<std::string> args = {"two words", "it's", "\"quoted\"", "$(touch pwned)", "`id`",
                                         "a; touch pwned", "*", "", "back\\slash", "$HOME", "x|y>z"};
  std::vector<std::string> argv = {"/usr/bin/printf", "<%s>\\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  ScopedCwd cwd(dir_);
  ProcessResult r = run(argv);
  std::string expected;
  for (const auto& a : args) expected += "<" + a + ">\n";
  EXPECT_TRUE(r.ok()) << r.error << r.stderr_text;
  EXPECT_EQ(r.stdout_text, expected);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(ProcessRunnerTest, ExtraEnvironmentIsAddedAndOverridesInherited) {
  ScopedEnv kept("VANTREL_RUNNER_KEPT", "inherited");
  ScopedEnv replaced("VANTREL_RUNNER_REPLACED", "old");
  // Both duplicate entries are passed; the later one must win. A value containing spaces and "="
  // must pass through unchanged.
  ProcessResult r = run({"/usr/bin/env"}, 10s,
                        {{"VANTREL_RUNNER_REPLACED", "new"},
                         {"VANTREL_RUNNER_ADDED", "a b=c"},
                         {"VANTREL_RUNNER_TWICE", "first"},
                         {"VANTREL_RUNNER_TWICE", "second"}});
  ASSERT_TRUE(r.ok()) << r.error;
  std::vector<std::string> ours;
  std::istringstream lines(r.stdout_text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("VANTREL_RUNNER_", 0) == 0) ours.push_back(line);
  // Environment order is not specified, so the lines are sorted before comparing.
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"VANTREL_RUNNER_ADDED=a b=c", "VANTREL_RUNNER_KEPT=inherited",
                                            "VANTREL_RUNNER_REPLACED=new", "VANTREL_RUNNER_TWICE=second"}));
}

// Replaces this process's standard input with a pipe holding unread data
// and an open writer, so a child that inherited it would read or block.
class ScopedStdinPipe {
 public:
  ScopedStdinPipe() {
    int fds[2];
    // If pipe2 fails, ok() stays false and the destructor has nothing to restore.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The original stdin is kept on descriptor 3 or above, marked close-on-exec so children do not
    // inherit the copy.
    saved_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
    dup2(fds[0], 0);
    close(fds[0]);
    // The write end stays open so that a reader of the pipe would block instead of seeing
    // end-of-file.
    writer_ = fds[1];
    // sizeof kData - 1 leaves out the terminating NUL.
    ok_ = saved_ >= 0 && write(writer_, kData, sizeof kData - 1) == sizeof kData - 1;
  }
  ~ScopedStdinPipe() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
    if (writer_ >= 0) close(writer_);
  }
  bool ok() const { return ok_; }
  // What is still unread on our standard input.
  std::string unread() const {
    char buf[64];
    int flags = fcntl(0, F_GETFL);
    // Non-blocking for this one read, so an empty pipe returns at once instead of hanging the
    // test.
    fcntl(0, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = read(0, buf, sizeof buf);
    fcntl(0, F_SETFL, flags);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  static constexpr char kData[] = "parent input\n";

 private:
  int saved_ = -1;
  int writer_ = -1;
  bool ok_ = false;
};

TEST_F(ProcessRunnerTest, StandardInputIsEmpty) {
  ScopedStdinPipe stdin_pipe;
  ASSERT_TRUE(stdin_pipe.ok());

  // If cat had inherited the pipe it would block on the open writer and hit the 3-second time-out.
  ProcessResult cat = run({"/bin/cat"}, 3s);
  EXPECT_EQ(cat.outcome, Outcome::Exited);
  EXPECT_TRUE(cat.ok());
  EXPECT_EQ(cat.stdout_text, "");

  ProcessResult link = run({"/usr/bin/readlink", "/proc/self/fd/0"});
  EXPECT_EQ(link.stdout_text, "/dev/null\n");

  // The parent's pending input must still be unread afterwards.
  EXPECT_EQ(stdin_pipe.unread(), ScopedStdinPipe::kData);
}

TEST_F(ProcessRunnerTest, DescriptorsOfTheApplicationAreNotInherited) {
  // Opened without O_CLOEXEC, as careless code elsewhere might.
  const int low = open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 0);
  // F_DUPFD returns the lowest free descriptor that is 500 or above, so the runner must close high
  // descriptors as well as low ones.
  const int high = fcntl(low, F_DUPFD, 500);
  ASSERT_GE(high, 0);
  ProcessResult r = sh("for fd in " + std::to_string(low) + " " + std::to_string(high) +
                       "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done; echo done");
  close(low);
  close(high);
  EXPECT_EQ(r.stdout_text, "done\n");
}

TEST_F(ProcessRunnerTest, MissingOrUnrunnableProgramsAreNotFound) {
  const std::string plain = write_file("plain.txt", "echo hi\n", 0644);
  const std::string subdir = (dir_ / "subdir").string();
  fs::create_directory(subdir);
  // The cases are: a name not on PATH, a missing absolute path, a non-executable file, a
  // directory, and an empty string.
  const std::string cases[] = {"vantrel-no-such-program-x7", dir_.string() + "/missing", plain, subdir, ""};
  for (const std::string& program : cases) {
    SCOPED_TRACE(program);
    EXPECT_EQ(runner_.find_program(program), std::nullopt);
    ProcessResult r = run({program});
    EXPECT_EQ(r.outcome, Outcome::NotFound);
    EXPECT_NE(r.error, "");
    EXPECT_FALSE(r.ok());
  }
}

TEST_F(ProcessRunnerTest, SearchPathIsWalkedInOrderAndNeverImpliesTheWorkingDirectory) {
  // a/tool is not executable, and cwd/tool is executable but must only ever be found through PATH.
  write_file("a/tool", "#!/bin/sh\necho from-a\n", 0644);  // not executable: skipped
  write_file("b/tool", "#!/bin/sh\necho from-b\n", 0755);
  write_file("c/tool", "#!/bin/sh\necho from-c\n", 0755);
  write_file("cwd/tool", "#!/bin/sh\necho from-cwd\n", 0755);
  ScopedCwd cwd(dir_ / "cwd");
  const std::string a = (dir_ / "a").string(), b = (dir_ / "b").string(), c = (dir_ / "c").string();
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
  // Empty PATH entries must not stand for the current directory. A trailing slash on an entry
  // still yields b + "/tool", and the first executable match in PATH order wins.
  const Case cases[] = {
      {":" + a + "::" + b + ":" + c + ":", b + "/tool"},
      {b + "/:" + c, b + "/tool"},
      {c + ":" + b, c + "/tool"},
      {"::", std::nullopt},
      {"", std::nullopt},
      {a, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("PATH=" + k.path);
    ScopedEnv path("PATH", k.path.c_str());
    EXPECT_EQ(runner_.find_program("tool"), k.found);
    ProcessResult r = run({"tool"});
    if (k.found) {
      EXPECT_TRUE(r.ok()) << r.error;
      // The expected greeting is derived from the found directory's name, for example b gives
      // "from-b".
      EXPECT_EQ(r.stdout_text, "from-" + fs::path(*k.found).parent_path().filename().string() + "\n");
    } else {
      EXPECT_EQ(r.outcome, Outcome::NotFound);
      EXPECT_EQ(r.stdout_text, "");
    }
  }
}

TEST_F(ProcessRunnerTest, ExecFailuresInTheChildAreReported) {
  struct Case {
    std::string content;
    Outcome outcome;
    int err;
  };
  // No shell fallback for a file the kernel cannot execute.
  const Case cases[] = {
      {"echo should not run\n", Outcome::StartFailed, ENOEXEC},
      {"#!/nonexistent/interpreter\n", Outcome::NotFound, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string program = write_file("prog", c.content, 0755);
    ProcessResult r = run({program});
    EXPECT_EQ(r.outcome, c.outcome);
    // The error text must include the system's message for the errno.
    EXPECT_NE(r.error.find(std::strerror(c.err)), std::string::npos) << r.error;
    EXPECT_EQ(r.stdout_text, "");
  }
}

TEST_F(ProcessRunnerTest, InvalidRequestsAreRejectedWithoutStarting) {
  // The fields are argv, extra_env and timeout. The invalid cases are: empty argv, an argument
  // containing NUL, a variable name containing "=", and an empty variable name.
  const ProcessRequest cases[] = {
      {{}, {}, 1s},
      {{"/bin/echo", std::string("a\0b", 3)}, {}, 1s},
      {{"/bin/echo"}, {{"A=B", "x"}}, 1s},
      {{"/bin/echo"}, {{"", "x"}}, 1s},
  };
  for (const ProcessRequest& request : cases) {
    ProcessResult r = runner_.run(request);
    EXPECT_EQ(r.outcome, Outcome::StartFailed);
    EXPECT_NE(r.error, "");
    EXPECT_EQ(r.stdout_text, "");
  }
}

TEST_F(ProcessRunnerTest, LargeOutputOnBothStreamsIsComplete) {
  // stderr is filled first so that reading the streams one after the other
  // would deadlock.
  ProcessResult r = sh("head -c 3000000 /dev/zero | tr '\\000' e >&2; head -c 5000000 /dev/zero | tr '\\000' o",
                       30s);
  ASSERT_EQ(r.outcome, Outcome::Exited) << r.error;
  // Both sizes are in the millions of bytes, far more than a pipe holds, so both streams have to
  // be drained at the same time.
  EXPECT_EQ(r.stdout_text.size(), 5000000u);
  EXPECT_EQ(r.stderr_text.size(), 3000000u);
  EXPECT_EQ(r.stdout_text.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r.stderr_text.find_first_not_of('e'), std::string::npos);
}

// Scripts whose shell and background grandchild outlive any time-out; the
// second closes its output first, so the runner is waiting for the exit
// rather than for output.
const char* const kLingering[] = {
    "sleep 30 & echo $$ $!; sleep 30",
    "sleep 30 >/dev/null 2>&1 & echo $$ $!; exec >/dev/null 2>&1; sleep 30",
};

TEST_F(ProcessRunnerTest, TimeOutKillsTheWholeProcessGroup) {
  for (const char* script : kLingering) {
    SCOPED_TRACE(script);
    const auto start = Clock::now();
    ProcessResult r = sh(script, 300ms);
    // Finishing well under 5 s shows the runner did not wait for either sleep 30.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(r.outcome, Outcome::TimedOut);
    EXPECT_FALSE(r.ok());
    const std::vector<pid_t> pids = read_pids(r.stdout_text);  // captured before the kill
    ASSERT_EQ(pids.size(), 2u) << r.stdout_text;
    // The grandchild must die as well, which shows that the whole group was killed and not just
    // the shell.
    for (pid_t pid : pids) EXPECT_TRUE(gone_soon(pid)) << pid;
  }
}

TEST_F(ProcessRunnerTest, InterruptWhileWaitingKillsTheGroupAndThrows) {
  for (const char* script : kLingering) {
    SCOPED_TRACE(script);
    set_interrupt_pending(false);
    const fs::path pid_file = dir_ / "pids";
    fs::remove(pid_file);
    // The pids go to a file: an interrupted run returns no output.
    std::string redirected = script;
    // 10 is the length of "echo $$ $!". The write goes to a .tmp file and is then renamed, so the
    // watcher never reads a half-written pid file.
    redirected.replace(redirected.find("echo $$ $!"), 10,
                       "echo $$ $! >" + pid_file.string() + ".tmp; mv " + pid_file.string() + ".tmp " +
                           pid_file.string());
    // Raises the interrupt once the pids are on disk, or after 5 s at the latest.
    std::jthread ctrl_c([&] {
      for (auto until = Clock::now() + 5s; Clock::now() < until && !fs::exists(pid_file);)
        std::this_thread::sleep_for(5ms);
      set_interrupt_pending(true);
    });
    const auto start = Clock::now();
    EXPECT_THROW(sh(redirected, 20s), Interrupted);
    EXPECT_LT(Clock::now() - start, 5s);
    ctrl_c.join();
    std::ifstream in(pid_file);
    const std::vector<pid_t> pids = read_pids(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_TRUE(gone_soon(pid)) << pid;
  }
}

TEST_F(ProcessRunnerTest, PendingInterruptStartsNothing) {
  set_interrupt_pending(true);
  const fs::path marker = dir_ / "ran";
  EXPECT_THROW(sh("touch " + marker.string()), Interrupted);
  // Gives a child that was wrongly started time to create the marker.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessRunnerTest, NoDescriptorOrChildLeftBehindOnAnyPath) {
  const std::string garbage = write_file("garbage", "not a program\n", 0755);
  const std::size_t before = open_descriptor_count();

  // Exercises every path in turn: success, not found, start failure, non-zero exit, time-out and
  // interrupt.
  EXPECT_TRUE(sh("echo hi; echo there >&2").ok());
  EXPECT_EQ(run({"vantrel-no-such-program-x7"}).outcome, Outcome::NotFound);
  EXPECT_EQ(run({garbage}).outcome, Outcome::StartFailed);
  EXPECT_EQ(sh("exit 7").returncode, 7);
  EXPECT_EQ(sh("sleep 30", 100ms).outcome, Outcome::TimedOut);
  {
    // The enclosing block joins the thread before the flag is cleared below.
    std::jthread ctrl_c([] {
      std::this_thread::sleep_for(100ms);
      set_interrupt_pending(true);
    });
    EXPECT_THROW(sh("sleep 30", 20s), Interrupted);
  }
  set_interrupt_pending(false);

  EXPECT_EQ(open_descriptor_count(), before);
  int status = 0;
  errno = 0;
  // With WNOHANG, waitpid fails with ECHILD only when no child remains, not even an unreaped
  // zombie.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace vantrel
