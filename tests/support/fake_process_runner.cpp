/*
 * Plays back a queue of scripted process results, one for each run() call in the order they were
 * pushed. It also records every request and answers find_program from a map of names to paths.
 */
#include "tests/support/fake_process_runner.h"

#include <gtest/gtest.h>

#include <utility>

#include "app/core/interrupt.h"

namespace vantrel::testing {

void FakeProcessRunner::push(ProcessResult result) { script_.push_back({std::move(result), false}); }

void FakeProcessRunner::push_exit(long long returncode, std::string stdout_text, std::string stderr_text) {
  ProcessResult r;
  r.returncode = returncode;
  r.stdout_text = std::move(stdout_text);
  r.stderr_text = std::move(stderr_text);
  push(std::move(r));
}

void FakeProcessRunner::push_timeout(std::string stdout_text, std::string stderr_text) {
  ProcessResult r;
  r.outcome = ProcessResult::Outcome::TimedOut;
  r.returncode = -9;
  r.stdout_text = std::move(stdout_text);
  r.stderr_text = std::move(stderr_text);
  push(std::move(r));
}

void FakeProcessRunner::push_not_found(std::string error) {
  ProcessResult r;
  r.outcome = ProcessResult::Outcome::NotFound;
  r.error = std::move(error);
  push(std::move(r));
}

// The result is left at its defaults, because run() throws before returning it.
void FakeProcessRunner::push_interrupt() { script_.push_back({ProcessResult{}, true}); }

void FakeProcessRunner::install(const std::string& name, const std::string& path) {
  // Installing a name again replaces its path.
  installed_[name] = path.empty() ? "/fake/bin/" + name : path;
}

void FakeProcessRunner::uninstall(const std::string& name) { installed_.erase(name); }

ProcessResult FakeProcessRunner::run(const ProcessRequest& request) {
  // The request is recorded before the script is checked, so unscripted calls also appear in
  // requests().
  requests_.push_back(request);
  if (script_.empty()) {
    // ADD_FAILURE marks the test as failed but lets it go on, so the caller receives a StartFailed
    // result instead of stopping.
    ADD_FAILURE() << "FakeProcessRunner: no scripted result for "
                  << (request.argv.empty() ? std::string("<empty argv>") : request.argv[0]);
    ProcessResult r;
    r.outcome = ProcessResult::Outcome::StartFailed;
    r.error = "no scripted result";
    return r;
  }
  // The step leaves the queue even when it is an interrupt, so the next run() gets the step after
  // it.
  Step step = std::move(script_.front());
  script_.pop_front();
  if (step.interrupt) throw Interrupted{};
  return step.result;
}

std::optional<std::string> FakeProcessRunner::find_program(const std::string& name) {
  auto it = installed_.find(name);
  if (it == installed_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vantrel::testing
