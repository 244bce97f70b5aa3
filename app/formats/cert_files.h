// Certificate files: PEM, DER and PKCS#7 bundles.
#pragma once

#include <string>
#include <string_view>

#include "app/core/context.h"
#include "app/analysis/x509_reader.h"

namespace vantrel {

// The "BEGIN CERTIFICATE" block of a piece of PEM text cut before its END
// line, read; throws std::runtime_error with the reason when there is none
// or it is invalid.
ParsedCertificate load_pem_certificate(std::string_view piece);
// A DER certificate filling `data` exactly; throws like the above.
ParsedCertificate load_der_certificate(std::string_view data);

// "pem" or "der", from the content alone.
std::string _detect_pem_or_der(std::string_view data);

void process_pem(AnalysisContext& _ctx, const std::string& filename, const std::string& ext);
void process_p7b(AnalysisContext& _ctx, const std::string& filename, const std::string& ext);
void process_cer_for_kdb(AnalysisContext& _ctx, const std::string& filenameT, const std::string& ext,
                         const std::string& label, int cert_count);

}  // namespace vantrel
