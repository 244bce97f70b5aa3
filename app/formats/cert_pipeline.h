// The per-certificate pipeline that every reader runs, and the step of a
// reader's loop around it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/analysis/assess_cert.h"
#include "app/core/context.h"
#include "app/analysis/x509_reader.h"

namespace vantrel {

// Judges the certificate, files its diagnostics, records its remediation
// actions, prints its block unless the alias filter hides it, and registers
// it for chaining and export.
void show_cert(AnalysisContext& _ctx, ParsedCertificate&& cert, const std::string& ext, const std::optional<std::string>& alias,
               int cert_count);

// Files the diagnostics of an assessed certificate, records its remediation
// actions, prints its block unless the alias filter hides it, and registers
// it for chaining and export.
void show_assessment(AnalysisContext& _ctx, CertificateAssessment&& assessment, const std::optional<std::string>& alias);

// Gets one certificate's assessment and runs show_assessment on it; failures
// as for analyse_certificate below. Bundles assess their certificates ahead,
// on two threads, and hand each assessment over here in order.
bool analyse_assessed(AnalysisContext& _ctx, const std::function<CertificateAssessment()>& assessed,
                      const std::optional<std::string>& alias, const std::string& what, const char* after = "\n",
                      const char* before = "");

// Loads one certificate and runs show_cert on it. CTRL+C propagates; any
// other failure prints `before`, in red "❌ Error: could not parse " + what +
// ": " + reason, then `after`, files the same message among the file's
// errors and returns false.
bool analyse_certificate(AnalysisContext& _ctx, const std::function<ParsedCertificate()>& load, const std::string& ext,
                         const std::optional<std::string>& alias, int cert_count, const std::string& what,
                         const char* after = "\n", const char* before = "");

}  // namespace vantrel
