// The signing-request analysis as libcrypto's own decoder read requests:
// the reference the DER reader's analysis is held to.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>

#include "app/core/context.h"

namespace vantrel::reference {

// As vantrel::process_csr, decoding with libcrypto.
bool process_csr(AnalysisContext& _ctx, const std::string& filenameT, const std::string& ext,
                 const std::optional<std::string>& label, int cert_count);

}  // namespace vantrel::reference
