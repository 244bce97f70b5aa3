// Running external tools as child processes: an argument vector, never a
// shell; no standard input; standard output and error captured as text; a
// time-out that kills the child's process group. ProcessRunner is the seam
// that tests replace with scripted results.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

struct ProcessRequest {
  // argv[0] without a '/' is looked up on the executable search path.
  std::vector<std::string> argv;
  // Added to (or replacing in) the inherited environment of the child.
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::chrono::milliseconds timeout{60000};
};

struct ProcessResult {
  enum class Outcome {
    Exited,     // ran to its end (returncode holds the status, or -signal)
    TimedOut,   // killed after the time-out
    NotFound,   // the program is not on the search path / not executable
    StartFailed // fork, pipe or exec failed for another reason (see error)
  };
  Outcome outcome = Outcome::Exited;
  long long returncode = 0;  // exit status; -N when ended by signal N
  std::string stdout_text;
  std::string stderr_text;
  std::string error;  // reason text for NotFound / StartFailed
  bool ok() const { return outcome == Outcome::Exited && returncode == 0; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the request to its end. A pending CTRL+C (interrupt.h) kills the
  // child's process group and throws Interrupted; one already pending when
  // run() is called throws before anything is started.
  virtual ProcessResult run(const ProcessRequest& request) = 0;
  // Full path of a program found on the search path, as run() would find it.
  virtual std::optional<std::string> find_program(const std::string& name) = 0;
};

// The real runner: fork/exec in a new process group.
class SystemProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override;
  std::optional<std::string> find_program(const std::string& name) override;
};

}  // namespace vantrel
