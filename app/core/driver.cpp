#include "app/core/driver.h"

namespace vantrel {

int run_main(const std::vector<std::string>&) { return 0; }

}  // namespace vantrel
