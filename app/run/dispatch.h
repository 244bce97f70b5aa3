// File dispatch: password resolution, existence check, routing of a file to
// its reader by the format table.
#pragma once

#include <optional>
#include <string>

#include "app/core/context.h"
#include "app/run/cli.h"

namespace vantrel {

inline constexpr int _ERR_NOT_FOUND = 127;

struct FileType {
  std::string ext;                    // lower-cased, with its dot; "" when none
  std::optional<std::string> mime_from_extension;
};

std::string _resolve_password(const AnalysisContext& _ctx, const std::string& filename,
                              const std::optional<std::string>& password);
int check_path_file(const AnalysisContext& _ctx, const std::string& filename, bool verbose);
FileType detect_file_type(const std::string& filename);
void process_one_file(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                      const Options& args);

}  // namespace vantrel
