/*
 * Builds the start-up Settings: the base directory comes from two launcher environment variables
 * or the executable's own directory, then a key=value properties file below it overrides key
 * sizes, output root and keystore password. Rejected key sizes are either reported on the warnings
 * stream or dropped quietly. A separate loader reads the colour palette from a Python-style file
 * and falls back to the built-in palette on any doubt. The helpers trim, to_int and
 * parse_palette_value serve both readers.
 */
#include "app/core/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <limits.h>
#include <optional>
#include <cerrno>

#include "app/core/paths.h"

namespace vantrel {

namespace {

// Strips isspace characters from both ends; an all-space string gives "".
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// After trimming, only an optional sign followed by digits is accepted, so "", "+", "12a" and "1
// 2" give nullopt; " 4096 " gives 4096.
std::optional<long> to_int(const std::string& s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  errno = 0;
  long v = std::strtol(t.c_str(), nullptr, 10);
  // A size beyond the int range cannot be a key size: ignored like junk.
  if (errno || v > INT_MAX || v < INT_MIN) return std::nullopt;
  return v;
}

// Unquotes a palette value written as '...' or "..." with \033 / \x1b / \e escapes.
std::optional<std::string> parse_palette_value(std::string v) {
  v = trim(v);
  // The value must be at least two characters with the same quote at both ends; anything else is
  // refused and makes the whole palette fall back.
  if (v.size() < 2 || (v.front() != '\'' && v.front() != '"') || v.back() != v.front())
    return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash as the last character is kept literally.
    if (v[i] != '\\' || i + 1 >= v.size()) {
      r += v[i];
      continue;
    }
    char c = v[i + 1];
    if (c == 'e') { r += '\x1b'; i += 1; }
    else if (c == 'x' && i + 3 < v.size()) {
      r += static_cast<char>(std::strtol(v.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else if (c >= '0' && c <= '7') {
      size_t j = i + 1;
      int val = 0;
      while (j < v.size() && j < i + 4 && v[j] >= '0' && v[j] <= '7') val = val * 8 + (v[j++] - '0');
      r += static_cast<char>(val);
      i = j - 1;
    } else if (c == '\\') { r += '\\'; i += 1; }
    else { r += v[i]; }
  }
  return r;
}

}  // namespace

// Both launcher variables must be set and non-empty; otherwise the directory of the running
// executable is used.
std::string _real_base_dir() {
  const char* parent = std::getenv("TAVRIX_ONEFILE_PARENT");
  if (parent && *parent) {
    const char* dir = std::getenv("TAVRIX_ONEFILE_DIRECTORY");
    if (dir && *dir) return dir;
  }
  return dirname_of(own_executable_path());
}

std::string _product_name() { return "vantrel_" + VERSION; }

// A missing file gives an empty map; blank lines, lines starting with '#' or ';' and lines without
// '=' are skipped, keys are upper-cased so they match case-insensitively, and a repeated key keeps
// its last value.
std::map<std::string, std::string> _parse_properties_file(const std::string& path) {
  std::map<std::string, std::string> result;
  if (!is_regular_file(path)) return result;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    result[key] = trim(line.substr(eq + 1));
  }
  return result;
}

// MIN_RSA_KEY_SIZE is applied first because CMD_RSA_KEY_SIZE is checked against it: with MIN=3072
// and CMD=2048, CMD is ignored and 4096 stays. Unparsable sizes and an empty password are ignored
// without a warning.
void _load_constantes_properties(Settings& settings, std::ostream& warnings) {
  auto props = _parse_properties_file(join_path(settings.base_dir, "properties/constantes_V1R1M1.properties"));
  if (auto it = props.find("MIN_RSA_KEY_SIZE"); it != props.end()) {
    if (auto v = to_int(it->second)) {
      if (*v < 2048)
        warnings << "[vantrel WARNING] constantes_V1R1M1.properties: MIN_RSA_KEY_SIZE=" << it->second
                 << " is below the absolute minimum 2048 bits — value ignored.\n";
      else
        settings.MIN_RSA_KEY_SIZE = static_cast<int>(*v);
    }
  }
  if (auto it = props.find("CMD_RSA_KEY_SIZE"); it != props.end()) {
    if (auto v = to_int(it->second); v && *v >= settings.MIN_RSA_KEY_SIZE)
      settings.CMD_RSA_KEY_SIZE = static_cast<int>(*v);
  }
  if (auto it = props.find("U_FLD_TARGET_ANA_CER"); it != props.end()) {
    std::string root = trim(it->second);
    if (!root.empty()) settings.OUTPUT_ROOT_DIR = root;
  }
  if (auto it = props.find("DEFAULT_KEYSTORE_PASSWORD"); it != props.end() && !it->second.empty())
    settings.DEFAULT_KEYSTORE_PASSWORD = it->second;
}

// An empty OUTPUT_ROOT_DIR means exports go below base_dir.
std::string Settings::_output_root() const { return OUTPUT_ROOT_DIR.empty() ? base_dir : OUTPUT_ROOT_DIR; }

// Colour only when standard output is a terminal and TERM is set and not "dumb".
bool _terminal_supports_color() {
  if (!::isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::string(term) == "dumb") return false;
  return true;
}

// Lines whose trimmed key is not a palette slot are skipped; one unparsable value, a missing file,
// or a count of accepted assignments different from the seven slots gives the built-in palette
// instead of a partial one.
Palette _load_c_colors(const std::string& base_dir) {
  std::string path = join_path(base_dir, "properties/class_bcolors.py");
  Palette p = builtin_palette();
  if (!is_regular_file(path)) return p;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::map<std::string, std::string*> slots = {
      {"blue01", &p.blue01}, {"cyan01", &p.cyan01},     {"green01", &p.green01},
      {"red01", &p.red01},   {"red04", &p.red04},       {"yellow01", &p.yellow01},
      {"endcolor", &p.endcolor}};
  size_t found = 0;
  while (in && std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    auto it = slots.find(key);
    if (it == slots.end()) continue;
    auto value = parse_palette_value(line.substr(eq + 1));
    if (!value) return builtin_palette();
    *it->second = *value;
    ++found;
  }
  return found == slots.size() ? p : builtin_palette();
}

// The base directory is resolved before the properties are read because their file lies below it.
Settings load_settings(std::ostream& warnings) {
  Settings settings;
  settings.base_dir = _real_base_dir();
  settings.PRODUCT_NAME = _product_name();
  _load_constantes_properties(settings, warnings);
  return settings;
}

}  // namespace vantrel
