// Placeholder parser; replaced by the full implementation.
#include "app/core/cli.h"

#include "app/core/console.h"

namespace vantrel {

Parser::Parser(std::string prog) : prog_(std::move(prog)) {}
// Only --file and --dir with a following argument and --no-color are recognised; anything else, or
// a trailing --file with no value, is skipped silently, and a repeated option keeps its last
// value.
Options Parser::parse(const std::vector<std::string>& args) const {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--file" && i + 1 < args.size()) o.file = args[++i];
    else if (args[i] == "--dir" && i + 1 < args.size()) o.dir = args[++i];
    else if (args[i] == "--no-color") o.no_color = true;
  }
  return o;
}
std::string Parser::format_usage() const { return "usage: " + prog_ + "\n"; }
std::string Parser::format_help() const { return format_usage(); }
void Parser::print_help() const { out() << format_help(); }
// Writes usage and the message to the error stream, then throws UsageExit{2}, so it never returns
// normally.
void Parser::error(const std::string& message) const {
  err() << format_usage() << prog_ << ": error: " << message << "\n";
  throw UsageExit{2};
}
// The program name is argv0 after its last '/', e.g. "/usr/bin/vantrel" becomes "vantrel"; with no
// slash it is kept whole.
Parser build_parser(const std::string& argv0) {
  auto pos = argv0.find_last_of('/');
  return Parser(pos == std::string::npos ? argv0 : argv0.substr(pos + 1));
}
void examples_to_use(const std::string&) {}
std::optional<std::string> _requested_output_from_argv(const std::vector<std::string>&) { return std::nullopt; }
void show_tz_abbreviated() {}

}  // namespace vantrel
