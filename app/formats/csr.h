// Certificate signing requests.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

// False when request analysis is not built in (the dispatcher then reports
// the file as unsupported).
bool csr_support_available();

void process_csr(const std::string& filenameT, const std::string& ext,
                 const std::optional<std::string>& label, int cert_count);

}  // namespace vantrel
