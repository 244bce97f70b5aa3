// The command line: options record, parser, help and examples texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/console.h"
#include "app/run/exit_status.h"

namespace vantrel {

struct Options {
  bool version = false;
  bool examples = false;
  std::optional<std::string> file;
  std::optional<std::string> dir;
  std::optional<std::string> password;
  bool stashed = false;
  std::string chaining = "alias";
  std::optional<std::string> alias;
  std::optional<std::string> cacerts;  // "__auto__" when given without a value
  std::optional<std::vector<std::string>> ext;
  std::optional<std::string> output;
  bool report = false;
  bool cmd = false;
  std::optional<std::string> remote;
  int remote_port = 22;
  std::optional<std::string> remote_user;
  std::optional<std::string> remote_key;
  std::optional<std::string> remote_pass;
  int remote_timeout = 30;
  bool trust_new_host = false;
  bool no_color = false;
  bool quiet = false;
  std::optional<std::string> date;
  FailOn fail_on = FailOn::Never;
  std::optional<std::string> metrics;
  bool tz = false;
  bool showcmd = false;
};

// Thrown by the parser's error operation after it wrote the usage and the
// error line to standard error; the driver ends the run with `status` (2).
struct UsageExit {
  int status = 2;
};

class Parser {
 public:
  Parser(std::string prog, const Console& console);
  // Parses the arguments after the program name; throws UsageExit on error.
  Options parse(const std::vector<std::string>& args) const;
  std::string format_usage() const;
  std::string format_help() const;
  void print_help() const;
  // Writes usage + "prog: error: message" to standard error and throws UsageExit.
  [[noreturn]] void error(const std::string& message) const;
  const std::string& prog() const { return prog_; }

 private:
  std::string prog_;
  const Console& console_;
};

// Program name = base name of the first raw argument.
Parser build_parser(const std::string& argv0, const Console& console);

// The examples text, and the same printed on standard output.
std::string _capture_examples_text(const Palette& c_colors, const std::string& script_name);
void examples_to_use(const Console& console, const std::string& script_name);
std::optional<std::string> _requested_output_from_argv(const std::vector<std::string>& args);
void show_tz_abbreviated(const Console& console, const Clock& clock);

}  // namespace vantrel
