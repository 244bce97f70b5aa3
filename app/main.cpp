#include <iostream>
#include <string>
#include <vector>

#include "app/core/console.h"
#include "app/core/process_runner.h"
#include "app/run/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  vantrel::Console console(std::cout, std::cerr);
  vantrel::SystemProcessRunner runner;
  return vantrel::run_main(std::vector<std::string>(argv, argv + argc), console, runner);
}
