// The palette and the console: the one object that knows where output goes.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

// Width of the "#====#" separator rules.
inline constexpr int SEP_WIDTH = 136;

struct Palette {
  std::string blue01, cyan01, green01, red01, red04, yellow01, endcolor;
  // colour + text + endcolor
  std::string colored(const std::string& colour, std::string_view text) const;
};

Palette builtin_palette();  // foreground ANSI codes only
Palette empty_palette();    // every entry empty

// Removes "ESC [ digits/; m" sequences.
std::string _strip_ansi(std::string_view text);

// Standard output, standard error and the palette of one run. In quiet mode
// out() is a null sink while real_stdout() still reaches the user.
class Console {
 public:
  Console(std::ostream& out, std::ostream& err, Palette palette = empty_palette());

  std::ostream& out() const { return *out_; }
  std::ostream& err() const { return *err_; }
  // Standard output as it was at start-up.
  std::ostream& real_stdout() const { return *real_stdout_; }

  const Palette& colors() const { return palette_; }
  void set_colors(Palette palette) { palette_ = std::move(palette); }

  // Quiet mode: out() becomes sink, real_stdout() becomes user; restore()
  // puts back the streams given at construction.
  void divert(std::ostream& sink, std::ostream& user);
  void restore();
  // True when out() is the process's own standard output stream.
  bool writes_process_stdout() const;
  // Whether real_stdout() reaches a terminal; set by the run from the
  // process's standard output, false until then.
  bool real_stdout_is_terminal() const { return terminal_; }
  void set_real_stdout_is_terminal(bool terminal) { terminal_ = terminal; }

 private:
  std::ostream* out_;
  std::ostream* err_;
  std::ostream* real_stdout_;
  std::ostream* initial_out_;
  Palette palette_;
  bool terminal_ = false;
};

// Whether the process's standard output is a terminal.
bool process_stdout_is_terminal();

}  // namespace vantrel
