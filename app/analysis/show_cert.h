// The per-certificate pipeline: extract, judge, display, file diagnostics,
// record actions, register; and the per-file diagnostics summary.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>

#include "app/core/records.h"

namespace vantrel {

inline constexpr int SEP_WIDTH = 136;

void show_cert(X509* cert, const std::string& ext, const std::optional<std::string>& alias,
               int cert_count);
void show_diagnostics_resume();
void _register_certificate(const CertificateInfo& info, bool matched);

}  // namespace vantrel
