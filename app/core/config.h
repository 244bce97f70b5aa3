// Settings fixed at start-up: base directory, properties file, product name,
// output root.
#pragma once

#include <map>
#include <string>

namespace vantrel {

inline const std::string VERSION = "V1R1M1";
extern std::string PRODUCT_NAME;  // "vantrel_" + VERSION
extern int MIN_RSA_KEY_SIZE;      // 2048 unless configured
extern int CMD_RSA_KEY_SIZE;      // 4096 unless configured
extern std::string OUTPUT_ROOT_DIR;

// Customary default password of Java trust stores; a setting, overridable
// with DEFAULT_KEYSTORE_PASSWORD in the properties file.
extern std::string DEFAULT_KEYSTORE_PASSWORD;

std::string _real_base_dir();
std::string _product_name();
std::map<std::string, std::string> _parse_properties_file(const std::string& path);
void _load_constantes_properties();
std::string _output_root();
bool _terminal_supports_color();
// Palette from properties/class_bcolors.py, or the built-in one.
struct Palette;
Palette _load_c_colors();

// Loads palette, product name and properties, in that order.
void initialise_configuration();

}  // namespace vantrel
