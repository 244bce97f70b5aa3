// Chaining summaries by alias and by serial.
#pragma once

#include <vector>

#include "app/core/records.h"

namespace vantrel {

void show_chain_summary(const std::vector<CertificateRegistryEntry>& cert_registry);
void show_chain_serial(const std::vector<CertificateRegistryEntry>& cert_registry);

}  // namespace vantrel
