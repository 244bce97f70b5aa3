/*
 * Provides the ANSI palettes, removal of colour sequences from text, and the Console that routes
 * output, including quiet mode, where out() and real_stdout() are redirected while the
 * construction stream is remembered.
 */
#include "app/core/console.h"

#include <unistd.h>

#include <iostream>

namespace vantrel {

Palette builtin_palette() {
  return {"\x1b[94m", "\x1b[96m", "\x1b[92m", "\x1b[31m", "\x1b[91m", "\x1b[93m", "\x1b[0m"};
}

Palette empty_palette() { return {}; }

std::string Palette::colored(const std::string& colour, std::string_view text) const {
  std::string s;
  s.reserve(colour.size() + text.size() + endcolor.size());
  s += colour;
  s += text;
  s += endcolor;
  return s;
}

// Only ESC '[' digits-or-';' 'm' is removed, e.g. "\x1b[1;31mX" becomes "X"; an unterminated or
// other escape sequence is kept verbatim.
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

Console::Console(std::ostream& out, std::ostream& err, Palette palette)
    : out_(&out), err_(&err), real_stdout_(&out), initial_out_(&out), palette_(std::move(palette)) {}

// initial_out_ is left alone, so restore() can put both streams back; err() is never diverted.
void Console::divert(std::ostream& sink, std::ostream& user) {
  out_ = &sink;
  real_stdout_ = &user;
}

void Console::restore() {
  out_ = initial_out_;
  real_stdout_ = initial_out_;
}

// Compares the construction stream, so the answer does not change while output is diverted.
bool Console::writes_process_stdout() const { return initial_out_ == &std::cout; }

bool process_stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace vantrel
