// The palette file on arbitrary bytes, read at start-up the way the program
// reads it (properties/class_bcolors.py below the base directory), then
// used to colour a line and stripped again.
#include "app/core/config.h"
#include "app/core/console.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = scratch_folder("base/properties") + "/class_bcolors.py";
  static const std::string base = scratch_dir() + "/base";
  write_file(file, as_text(data, size));
  const Palette palette = _load_c_colors(base);
  const std::string line = palette.colored(palette.red04, "❌ Error: text") + palette.colored(palette.blue01, "ok");
  DiscardStream out;
  out << line << _strip_ansi(line);
  return 0;
}
