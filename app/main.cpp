#include <iostream>
#include <string>
#include <vector>

#include "app/core/config.h"
#include "app/core/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  vantrel::initialise_configuration();
  return vantrel::run_main(std::vector<std::string>(argv, argv + argc));
}
