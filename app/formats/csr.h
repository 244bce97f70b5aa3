// Certificate signing requests.
#pragma once

#include <optional>
#include <string>

#include "app/core/context.h"

namespace vantrel {

// Returns false when the request could not be read or loaded (reported).
bool process_csr(AnalysisContext& _ctx, const std::string& filenameT, const std::string& ext,
                 const std::optional<std::string>& label, int cert_count);

}  // namespace vantrel
