// A ProcessRunner for tests: hands out scripted results in order, records
// every request, and reports a settable set of programs as installed.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/process_runner.h"

namespace vantrel::testing {

class FakeProcessRunner : public ProcessRunner {
 public:
  // Queues the result of the next run() not yet scripted.
  void push(ProcessResult result);
  void push_exit(long long returncode, std::string stdout_text = {}, std::string stderr_text = {});
  void push_timeout(std::string stdout_text = {}, std::string stderr_text = {});
  void push_not_found(std::string error = "not found on PATH");
  // The matching run() throws Interrupted, as after CTRL+C.
  void push_interrupt();

  // find_program() reports name as installed at path ("/fake/bin/<name>"
  // when path is empty). Full paths can be installed as their own names.
  void install(const std::string& name, const std::string& path = {});
  void uninstall(const std::string& name);

  // Every request run() received, in order (including unscripted ones).
  const std::vector<ProcessRequest>& requests() const { return requests_; }
  std::size_t unused_results() const { return script_.size(); }

  // Returns the next scripted result; with none left the test fails and a
  // StartFailed result is returned.
  ProcessResult run(const ProcessRequest& request) override;
  std::optional<std::string> find_program(const std::string& name) override;

 private:
  struct Step {
    ProcessResult result;
    bool interrupt = false;
  };
  std::deque<Step> script_;
  std::vector<ProcessRequest> requests_;
  std::map<std::string, std::string> installed_;
};

}  // namespace vantrel::testing
