#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/core/console.h"
#include "app/core/process_runner.h"
#include "app/run/driver.h"

int main(int argc, char** argv) {
  // A run is short and its memory only grows: keep freed blocks for reuse in
  // the heap instead of returning them to the kernel and faulting them in again.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  std::ios::sync_with_stdio(false);
  vantrel::Console console(std::cout, std::cerr);
  vantrel::SystemProcessRunner runner;
  return vantrel::run_main(std::vector<std::string>(argv, argv + argc), console, runner);
}
