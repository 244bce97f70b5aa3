// The help and examples texts saved as standalone HTML pages.
#include <cctype>

#include "app/core/context.h"
#include "app/core/paths.h"
#include "app/output/exports.h"
#include "app/output/html_escape.h"
#include "app/output/output_paths.h"

namespace vantrel {

namespace {

// Shared stylesheet for every page built here; it is inserted into the style element without
// escaping, so it must stay free of markup.
const char* const kDocStyle =
    "body { font-family: monospace; background: #1e1e2e; color: #cdd6f4; margin: 2rem; }\n"
    "h1 { color: #89b4fa; border-bottom: 1px solid #313244; padding-bottom: .5rem; }\n"
    "h2 { color: #74c7ec; margin-top: 2rem; }\n"
    "p.meta { color: #6c7086; font-size: .85rem; }\n"
    "pre { background: #11111b; border-left: 4px solid #89b4fa; color: #a6e3a1; padding: 1rem; "
    "overflow-x: auto; white-space: pre-wrap; word-wrap: break-word; }\n"
    ".badge { display: inline-block; background: #45475a; color: #cdd6f4; border-radius: 4px; "
    "padding: 1px 7px; font-size: .78rem; }\n";

// The cast to unsigned char keeps bytes at or above 0x80 from reaching toupper as negative values.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Renders body_text, with ANSI sequences stripped and then escaped, inside one pre block, and
// writes it under base_dir/html as <host>_vantrel_<kind>_<date>_<time>.html. For example, kind
// "help" gives a HELP badge and "help" in the file name. It returns the path, or "" after printing
// the error to the real stdout.
std::string _generate_dynamic_doc_html(const AnalysisContext& _ctx, const std::string& title, const std::string& subtitle,
                                       const std::string& body_text, const std::string& kind) {
  // A single clock reading feeds both the file name and the Generated stamp, so the two always
  // agree.
  const int64_t now_us = _ctx.clock.now_us();
  const std::string dir = join_path(_ctx.settings.base_dir, "html");
  const std::string path = join_path(dir, output_host_part(_ctx) + "_vantrel_" + kind + "_" +
                                              output_date_part(_ctx, now_us, false) + "_" + output_time_part(now_us) +
                                              ".html");
  std::ostream& os = _ctx.real_stdout();
  const Palette& c_colors = _ctx.colors();
  // On failure nothing is rendered or written.
  if (auto e = make_directories(dir)) {
    os << c_colors.red04 << "❌ Cannot create HTML doc directory " << dir << ": " << *e << c_colors.endcolor
       << "\n" << std::flush;
    return "";
  }
  // Dividing by 1000000 turns microseconds into whole seconds for format_utc, e.g. 90500000
  // becomes 90.
  const std::string stamp = format_utc(now_us / 1000000, "%Y-%m-%d %H:%M UTC");
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "<title>vantrel — " + html_escape(title) + "</title>\n<style>\n" + kDocStyle + "</style>\n</head>\n<body>\n";
  page += "<h1>📋 vantrel — " + html_escape(title) + "</h1>\n";
  page += "<p class=\"meta\">Generated: " + stamp + " &nbsp;|&nbsp; Host: " + html_escape(output_host_part(_ctx)) +
          " &nbsp;|&nbsp; Source: dynamic " + html_escape(subtitle) + "</p>\n";
  page += "<h2><span class=\"badge\">" + html_escape(upper(kind)) + "</span> Dynamic output</h2>\n";
  page += "<pre><code>" + html_escape(_strip_ansi(body_text)) + "</code></pre>\n</body>\n</html>\n";
  // Unlike the per-file writers, this one neither records the path in _output_files nor prints a
  // success line, since the context is const here.
  if (auto e = write_file_replacing(path, page)) {
    os << c_colors.red04 << "❌ Cannot write HTML doc to " << path << ": " << *e << c_colors.endcolor << "\n" << std::flush;
    return "";
  }
  return path;
}

}  // namespace vantrel
