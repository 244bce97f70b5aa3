#include "tests/support/cli_runner.h"

#include <sstream>

#include "app/core/console.h"
#include "app/core/driver.h"
#include "app/core/interrupt.h"

namespace vantrel::testing {

CliResult run_cli(const std::vector<std::string>& args) {
  std::ostringstream out_stream, err_stream;
  set_console_streams(&out_stream, &err_stream);
  std::vector<std::string> argv = {"vantrel"};
  argv.insert(argv.end(), args.begin(), args.end());
  CliResult r;
  r.status = run_main(argv);
  set_console_streams(nullptr, nullptr);
  set_interrupt_pending(false);
  r.out = out_stream.str();
  r.err = err_stream.str();
  return r;
}

}  // namespace vantrel::testing
