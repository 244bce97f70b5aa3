/*
 * Maps a lower-case extension with its dot to a MIME type, using a small built-in set overlaid by
 * the entries of /etc/mime.types. The map is built once, on the first lookup, and kept in a
 * function-local static, so later changes to the file are not seen.
 */
#include "app/core/mime_types.h"

#include <fstream>
#include <map>
#include <sstream>

#include "app/core/paths.h"

namespace vantrel {

namespace {

std::map<std::string, std::string> load_table() {
  // Small fallback for hosts without the table.
  std::map<std::string, std::string> table = {
      {".txt", "text/plain"},       {".html", "text/html"},        {".json", "application/json"},
      {".xml", "application/xml"},  {".pdf", "application/pdf"},   {".zip", "application/zip"},
      {".gz", "application/gzip"},  {".tar", "application/x-tar"}, {".sh", "application/x-sh"},
  };
  std::ifstream in("/etc/mime.types");
  std::string line;
  // A missing or unreadable file leaves the stream false, so only the built-in set is returned.
  while (in && std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    while (words >> ext) {
      std::string key = ".";
      key += to_lower(ext);
      // Each word after the type is an extension: "TXT" becomes the key ".txt", and file entries
      // also replace the built-in ones.
      table[key] = type;  // the last line wins
    }
  }
  return table;
}

}  // namespace

std::optional<std::string> mime_type_for_extension(const std::string& ext) {
  static const std::map<std::string, std::string> table = load_table();
  auto it = table.find(ext);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace vantrel
