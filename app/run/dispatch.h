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

// The password a file is opened with: "" for a file that takes none; the
// given one; for a key database its stash file when there is one, else the
// default keystore password; for a keystore read with keytool the
// environment's (VANTREL_KEYSTORE_PASSWORD) when set, else the default. The
// environment's never serves a key database: its tools would get it on their
// command line, where every local user can read it.
std::string _resolve_password(const AnalysisContext& _ctx, const std::string& filename,
                              const std::optional<std::string>& password,
                              const std::optional<std::string>& environment_password = std::nullopt);
int check_path_file(const AnalysisContext& _ctx, const std::string& filename, bool verbose);
FileType detect_file_type(const std::string& filename);
void process_one_file(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                      const Options& args);

}  // namespace vantrel
