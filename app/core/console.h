// Palette, console streams and colour stripping. Every part prints through
// out()/err() so that tests can run the whole CLI in-process.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace vantrel {

struct Palette {
  std::string blue01, cyan01, green01, red01, red04, yellow01, endcolor;
};

Palette builtin_palette();  // foreground ANSI codes only
Palette empty_palette();    // every entry empty

// The palette in use; the driver may switch it to the empty palette once.
extern Palette c_colors;

// Standard output and standard error as the application sees them.
std::ostream& out();
std::ostream& err();
// Replace the streams (tests); nullptr restores the process streams.
void set_console_streams(std::ostream* out_stream, std::ostream* err_stream);

// colour + text + endcolor
std::string colored(const std::string& colour, std::string_view text);

// Removes "ESC [ digits/; m" sequences.
std::string _strip_ansi(std::string_view text);

}  // namespace vantrel

namespace vantrel {

// Quiet mode: standard output goes to the null device for the whole run (at
// the descriptor level when the process streams are in use) and
// _ctx._real_stdout keeps the original console.
void enter_quiet_mode();
void leave_quiet_mode();
// The stream that standard output was at start-up.
std::ostream& startup_stdout();

}  // namespace vantrel
