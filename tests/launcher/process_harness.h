// Starts a program as a child with pipes on its standard streams, a chosen
// environment, umask and working directory, and collects what it writes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher_test {

struct Options {
  std::string program;
  std::string argv0;  // empty: the program path
  std::vector<std::string> args;
  // Overrides of the test's environment (TAVRIX_* removed first);
  // nullopt unsets the variable.
  std::map<std::string, std::optional<std::string>> env;
  mode_t umask_value = 022;
  std::string cwd;
  bool pipe_stdin = false;                 // otherwise /dev/null
  std::function<void()> before_exec;       // runs in the child
};

class Process {
 public:
  explicit Process(const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard output until a line equal to line arrived.
  bool wait_for_line(const std::string& line, int timeout_ms = 10000);
  void close_stdin();
  // Reads both streams to their end and reaps the process; the raw wait
  // status, or -1 when it did not end within the time-out (it is killed).
  int finish(int timeout_ms = 30000);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool reaped_ = false;
};

struct Result {
  int status = -1;     // raw wait status
  int exit_code = -1;  // -1 unless it exited normally
  std::string out, err;
};

Result run(const Options& options);

// Value of the first stdout line "key=value", or nullopt.
std::optional<std::string> field(const std::string& out, const std::string& key);

// Names in a directory (without . and ..), sorted.
std::vector<std::string> list_directory(const std::string& path);
// Removes a tree (links as links); ignores errors.
void remove_tree(const std::string& path);
// A fresh directory under the launcher test area.
std::string make_scratch_directory(const std::string& tag);

}  // namespace launcher_test
