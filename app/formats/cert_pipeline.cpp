#include "app/formats/cert_pipeline.h"

#include <exception>

#include "app/analysis/assess_cert.h"
#include "app/core/interrupt.h"
#include "app/formats/format_table.h"
#include "app/remediation/actions.h"

namespace vantrel {

void show_assessment(AnalysisContext& _ctx, CertificateAssessment&& assessment, const std::optional<std::string>& alias) {
  _file_diagnostics(_ctx, std::move(assessment.diagnostics));
  _append_certificate_actions(_ctx, assessment, alias, command_family_of(_ctx._current_file));
  if (assessment.matched) _print_certificate(_ctx, assessment.block);
  _register_certificate(_ctx, std::move(assessment.info), assessment.matched, assessment.self_signed);
}

void show_cert(AnalysisContext& _ctx, ParsedCertificate&& cert, const std::string& ext, const std::optional<std::string>& alias,
               int cert_count) {
  show_assessment(_ctx, assess_certificate(_ctx, std::move(cert), ext, alias, cert_count), alias);
}

bool analyse_assessed(AnalysisContext& _ctx, const std::function<CertificateAssessment()>& assessed,
                      const std::optional<std::string>& alias, const std::string& what, const char* after,
                      const char* before) {
  try {
    show_assessment(_ctx, assessed(), alias);
    return true;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    // An unreadable certificate is an error of its file: counted in the
    // summaries and exported like any other.
    const Palette& c = _ctx.colors();
    std::string message = c.colored(c.red04, "❌ Error: could not parse " + what + ": " + e.what());
    _ctx.out() << before << message << after;
    _ctx.diag_errors.push_back(std::move(message));
    return false;
  }
}

bool analyse_certificate(AnalysisContext& _ctx, const std::function<ParsedCertificate()>& load, const std::string& ext,
                         const std::optional<std::string>& alias, int cert_count, const std::string& what,
                         const char* after, const char* before) {
  return analyse_assessed(
      _ctx, [&] { return assess_certificate(_ctx, load(), ext, alias, cert_count); }, alias, what, after, before);
}

}  // namespace vantrel
