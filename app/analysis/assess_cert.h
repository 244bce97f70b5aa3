// One certificate judged and laid out: metadata, verdicts, the display
// block and its diagnostics, as values. Filing, printing and registering
// them are separate steps so that the per-certificate pipeline can put the
// remediation actions in between.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/analysis/checks.h"
#include "app/analysis/x509_reader.h"
#include "app/core/context.h"
#include "app/core/records.h"

namespace vantrel {

struct CertificateAssessment {
  CertificateInfo info;
  ExpiryResult expiry;
  std::string hash_name;         // from check_cert_strength
  std::string signature_status;  // OK, Weak, Insecure, Check or Unknown
  bool self_signed = false;
  std::string block;                      // the certificate block, lines ending in '\n'
  std::vector<Diagnostic> diagnostics;    // in filing order
  bool matched = true;                    // passes the alias filter
};

// Takes the certificate's info over; the rest of it stays readable.
CertificateAssessment assess_certificate(const AnalysisContext& _ctx, ParsedCertificate&& cert, const std::string& ext,
                                         const std::optional<std::string>& alias, int cert_count);

// Appends each diagnostic to diag_errors or diag_warnings by its severity;
// INFO diagnostics are not filed.
void _file_diagnostics(AnalysisContext& _ctx, std::vector<Diagnostic>&& diagnostics);
void _print_certificate(const AnalysisContext& _ctx, const std::string& block);
// Takes the info over: the registry entry is its last use.
void _register_certificate(AnalysisContext& _ctx, CertificateInfo&& info, bool matched, bool self_signed);
void show_diagnostics_resume(const AnalysisContext& _ctx);

}  // namespace vantrel
