#include "app/core/console.h"

#include <iostream>

namespace vantrel {

Palette builtin_palette() {
  return {"\x1b[94m", "\x1b[96m", "\x1b[92m", "\x1b[31m", "\x1b[91m", "\x1b[93m", "\x1b[0m"};
}

Palette empty_palette() { return {}; }

Palette c_colors = builtin_palette();

namespace {
std::ostream* g_out = nullptr;
std::ostream* g_err = nullptr;
}  // namespace

std::ostream& out() { return g_out ? *g_out : std::cout; }
std::ostream& err() { return g_err ? *g_err : std::cerr; }

void set_console_streams(std::ostream* out_stream, std::ostream* err_stream) {
  g_out = out_stream;
  g_err = err_stream;
}

std::string colored(const std::string& colour, std::string_view text) {
  std::string s;
  s.reserve(colour.size() + text.size() + c_colors.endcolor.size());
  s += colour;
  s += text;
  s += c_colors.endcolor;
  return s;
}

std::string _strip_ansi(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    r += text[i++];
  }
  return r;
}

}  // namespace vantrel

namespace vantrel {
std::ostream* console_out_override() { return g_out; }
std::ostream* console_err_override() { return g_err; }
}  // namespace vantrel
