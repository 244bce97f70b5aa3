// Small file-system helpers shared by the application.
#pragma once

#include <string>

namespace vantrel {

bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
std::string join_path(const std::string& a, const std::string& b);
std::string dirname_of(const std::string& path);
// Last path component.
std::string base_name(const std::string& path);
// Text from the last "." of the last component, "" when none. Leading dots
// belong to the name: ".profile" and "..p12" have no extension.
std::string extension_of(const std::string& path);
// Last component without its extension.
std::string stem_of(const std::string& path);
std::string to_lower(std::string s);
// The path's text form without "." components, repeated or trailing slashes
// ("./certs//a.pem" -> "certs/a.pem"); ".." is kept as it is.
std::string normalise_path(const std::string& path);
// Absolute path of the running executable (from /proc/self/exe).
std::string own_executable_path();
// Whole file as bytes; throws std::system_error with the OS reason.
std::string read_file_bytes(const std::string& path);

}  // namespace vantrel
