// Settings fixed at start-up: base directory, properties file, product name,
// output root, palette file.
#pragma once

#include <iosfwd>
#include <map>
#include <string>

#include "app/core/console.h"

namespace vantrel {

inline const std::string VERSION = "V1R1M1";

struct Settings {
  // Directory of the delivered executable (properties/, default outputs).
  std::string base_dir;
  std::string PRODUCT_NAME = "vantrel_" + VERSION;
  int MIN_RSA_KEY_SIZE = 2048;
  int CMD_RSA_KEY_SIZE = 4096;  // key size written into renewal commands
  std::string OUTPUT_ROOT_DIR;  // empty: base_dir
  // Customary default password of Java trust stores; overridable with
  // DEFAULT_KEYSTORE_PASSWORD in the properties file. Never printed.
  std::string DEFAULT_KEYSTORE_PASSWORD = "changeit";

  // Root directory of every export file.
  std::string _output_root() const;
};

// The launcher's directory when run from the one-file executable, else the
// directory of this executable.
std::string _real_base_dir();
std::string _product_name();
std::map<std::string, std::string> _parse_properties_file(const std::string& path);
// Applies properties/constantes_V1R1M1.properties below settings.base_dir;
// rejected values are reported on warnings.
void _load_constantes_properties(Settings& settings, std::ostream& warnings);
bool _terminal_supports_color();
// Palette from properties/class_bcolors.py below base_dir, or the built-in one.
Palette _load_c_colors(const std::string& base_dir);

// Base directory, product name and properties, in that order.
Settings load_settings(std::ostream& warnings);

}  // namespace vantrel
