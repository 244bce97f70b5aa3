// Building the list of files to analyse: --ext filters, wildcard patterns
// and recursive directory walks. Results are sorted component by component.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

// Absent or empty list -> absent (no filter).
std::optional<std::set<std::string>> resolve_ext_filter(const std::optional<std::vector<std::string>>& values);

bool has_wildcard(const std::string& text);

// Shell-style expansion ("**" = any depth; wildcards never match a leading ".").
std::vector<std::string> _build_file_list_from_glob(const std::string& pattern,
                                                    const std::optional<std::set<std::string>>& ext_filter);

// Every regular file below dir (hidden entries included) whose lower-cased
// extension is in exts. Links to directories are not followed.
std::vector<std::string> walk_directory(const std::string& dir, const std::set<std::string>& exts);

void sort_paths(std::vector<std::string>& paths);

}  // namespace vantrel
