/*
 * Runs the main entry in-process on the given arguments after "vantrel", collecting both console
 * streams as strings.
 */
#include "tests/support/cli_runner.h"

#include <sstream>

#include "app/core/console.h"
#include "app/run/driver.h"
#include "tests/support/fake_process_runner.h"

namespace vantrel::testing {

CliResult run_cli(const std::vector<std::string>& args, std::optional<int64_t> now_us) {
  std::ostringstream out_stream, err_stream;
  Console console(out_stream, err_stream);
  FakeProcessRunner runner;
  std::vector<std::string> argv = {"vantrel"};
  argv.insert(argv.end(), args.begin(), args.end());
  CliResult r;
  // The runner has no scripted results, so any program the run starts fails the test.
  r.status = run_main(argv, console, runner, Clock{now_us});
  r.out = out_stream.str();
  r.err = err_stream.str();
  return r;
}

}  // namespace vantrel::testing
