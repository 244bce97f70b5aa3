// Per-file exports (JSON document, HTML report), summary files and the
// help/examples pages. Each writer returns the written path, or "" after a
// reported failure.
#pragma once

#include <string>
#include <vector>

#include "app/core/context.h"
#include "app/core/records.h"

namespace vantrel {

std::string generate_json_output(AnalysisContext& _ctx, const std::string& filename);
std::string generate_html_output(AnalysisContext& _ctx, const std::string& filename);
std::string generate_quiet_summary_json(AnalysisContext& _ctx, const std::string& source,
                                        const std::vector<FileAnalysisStats>& stats);
std::string generate_quiet_summary_html(AnalysisContext& _ctx, const std::string& source,
                                        const std::vector<FileAnalysisStats>& stats);
std::string _generate_dynamic_doc_html(const AnalysisContext& _ctx, const std::string& title, const std::string& subtitle,
                                       const std::string& body_text, const std::string& kind);

}  // namespace vantrel
