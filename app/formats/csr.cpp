#include "app/formats/csr.h"

namespace vantrel {

bool csr_support_available() { return false; }

void process_csr(const std::string&, const std::string&, const std::optional<std::string>&, int) {}

}  // namespace vantrel
