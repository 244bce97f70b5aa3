/*
 * Program entry: prepares the run heap, builds the console and system process runner, and returns
 * run_main's result as the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/core/console.h"
#include "app/core/process_runner.h"
#include "app/core/run_heap.h"
#include "app/run/driver.h"

int main(int argc, char** argv) {
  vantrel::prepare_run_heap(size_t{64} << 20);
  // Unsyncs C++ streams from C stdio, so output mixed through both may interleave out of order.
  std::ios::sync_with_stdio(false);
  vantrel::Console console(std::cout, std::cerr);
  vantrel::SystemProcessRunner runner;
  return vantrel::run_main(std::vector<std::string>(argv, argv + argc), console, runner);
}
