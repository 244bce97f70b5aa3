// CMS key databases (.kdb), read through a key-database command-line tool:
// the password-expiry metadata, then every certificate and every stored
// request, each exported to a private folder and analysed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/context.h"
#include "app/formats/tool_run.h"

namespace vantrel {

// Full path of the first key-database tool found on the search path.
std::optional<std::string> find_kdb_tool(ProcessRunner& runner);

// The command of one operation ("keydb-list", "cert-list", "cert-extract",
// "certreq-list", "certreq-extract"); throws std::invalid_argument for any
// other. A password that reads "-stashed" in any case uses the stash file.
ToolCommand _kdb_commands(const std::string& tool, const std::string& filename, const std::string& password,
                          const std::string& operation, const std::string& label = "",
                          const std::string& filenameT = "");

void process_kdb(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                 const std::string& ext);

// Category name and its labels, in table order.
using LabelTable = std::vector<std::pair<std::string, std::vector<std::string>>>;
LabelTable _parse_kdb_certs(const std::string& listing);
LabelTable _parse_kdb_csrs(const std::string& listing);
std::vector<std::string> _extract_kdb_info(const std::string& listing);
void _check_kdb_info_date(AnalysisContext& _ctx, const std::vector<std::string>& info, const std::string& filename);

}  // namespace vantrel
