#include "app/remediation/chain_summary.h"

namespace vantrel {

void show_chain_summary(const std::vector<CertificateRegistryEntry>&) {}
void show_chain_serial(const std::vector<CertificateRegistryEntry>&) {}

}  // namespace vantrel
