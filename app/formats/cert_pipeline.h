// The per-certificate pipeline that every reader runs, and the step of a
// reader's loop around it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/core/context.h"
#include "app/analysis/x509_reader.h"

namespace vantrel {

// Judges the certificate, files its diagnostics, records its remediation
// actions, prints its block unless the alias filter hides it, and registers
// it for chaining and export.
void show_cert(AnalysisContext& _ctx, ParsedCertificate&& cert, const std::string& ext, const std::optional<std::string>& alias,
               int cert_count);

// Loads one certificate and runs show_cert on it. CTRL+C propagates; any
// other failure prints `before`, in red "❌ Error: could not parse " + what +
// ": " + reason, then `after`, files the same message among the file's
// errors and returns false.
bool analyse_certificate(AnalysisContext& _ctx, const std::function<ParsedCertificate()>& load, const std::string& ext,
                         const std::optional<std::string>& alias, int cert_count, const std::string& what,
                         const char* after = "\n", const char* before = "");

}  // namespace vantrel
