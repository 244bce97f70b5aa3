// The properties file on arbitrary bytes, read at start-up the way the
// program reads it: properties/constantes_V1R1M1.properties below the base
// directory, its values checked and applied to the settings.
#include "app/core/config.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = scratch_folder("base/properties") + "/constantes_V1R1M1.properties";
  static const std::string base = scratch_dir() + "/base";
  write_file(file, as_text(data, size));
  Settings settings;
  settings.base_dir = base;
  DiscardStream warnings;
  _load_constantes_properties(settings, warnings);
  // What the run then does with them.
  warnings << settings._output_root() << settings.MIN_RSA_KEY_SIZE << settings.CMD_RSA_KEY_SIZE;
  return 0;
}
