// Placeholder until the exporters land: nothing is written.
#include "app/output/exports.h"

namespace vantrel {

// Each function ignores its arguments, writes no file, reports nothing and returns an empty
// string, which is the same value a writer returns after a failed write.
std::string generate_json_output(const std::string&) { return ""; }
std::string generate_html_output(const std::string&) { return ""; }
std::string generate_quiet_summary_json(const std::string&, const std::vector<FileAnalysisStats>&) { return ""; }
std::string generate_quiet_summary_html(const std::string&, const std::vector<FileAnalysisStats>&) { return ""; }
std::string _capture_examples_text(const std::string&) { return ""; }
std::string _generate_dynamic_doc_html(const std::string&, const std::string&, const std::string&, const std::string&) { return ""; }

}  // namespace vantrel
