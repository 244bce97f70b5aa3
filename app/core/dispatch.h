// File dispatch: password resolution, existence check, routing by extension.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "app/core/cli.h"

namespace vantrel {

extern const std::set<std::string> _RECOGNIZED_EXTENSIONS;
extern const std::set<std::string> _KEYSTORE_EXTS;
extern const std::set<std::string> _CERT_EXTS;
extern const std::set<std::string> _NO_PASSWORD_EXTS;
// "keystore", "certificate", "request" -> member extensions
const std::set<std::string>* ext_alias_members(const std::string& alias);

inline constexpr int _ERR_NOT_FOUND = 127;

struct FileType {
  std::string ext;                    // lower-cased, with its dot; "" when none
  std::optional<std::string> mime_from_extension;
};

std::string _resolve_password(const std::string& filename, const std::optional<std::string>& password);
int check_path_file(const std::string& filename, bool verbose);
FileType detect_file_type(const std::string& filename);
std::optional<std::string> _normalize_mime(const std::string& ext, const std::optional<std::string>& detected);
void process_one_file(const std::string& filename, const std::string& password, const Options& args);

}  // namespace vantrel
