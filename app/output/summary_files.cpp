// The run's summary files (JSON and HTML) built from the per-file counters.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/core/context.h"
#include "app/core/paths.h"
#include "app/output/exports.h"
#include "app/output/html_escape.h"
#include "app/output/output_paths.h"

namespace vantrel {

namespace {

using ojson = nlohmann::ordered_json;

// Counters summed over all files. files_ok, files_warning_only and files_with_errors split the
// files into three groups that do not overlap, so together they add up to files;
// files_with_warnings overlaps files_with_errors.
struct Totals {
  int files = 0, certificates = 0, warnings = 0, errors = 0, actions = 0;
  int files_with_warnings = 0, files_with_errors = 0;
  int files_ok = 0, files_warning_only = 0;
};

Totals totals_of(const std::vector<FileAnalysisStats>& stats) {
  Totals t;
  for (const auto& s : stats) {
    ++t.files;
    t.certificates += s.certificates;
    t.warnings += s.warnings;
    t.errors += s.errors;
    t.actions += s.actions;
    // A file with both warnings and errors counts in files_with_warnings and in files_with_errors,
    // but of the three-way split used by the donut it counts only in the error group.
    if (s.warnings) ++t.files_with_warnings;
    if (s.errors) ++t.files_with_errors;
    if (!s.warnings && !s.errors) ++t.files_ok;
    if (s.warnings && !s.errors) ++t.files_warning_only;
  }
  return t;
}

// The extension is read from the last path component only and upper-cased; the dot is removed only
// when present, and no extension gives "FILE".
std::string file_type(const std::string& file) {
  std::string ext = extension_of(file_name_part(file));
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return "FILE";
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// Errors outrank warnings, so a file with both is "ERROR".
std::string status_of(const FileAnalysisStats& s) {
  if (s.errors) return "ERROR";
  if (s.warnings) return "WARNING";
  return "OK";
}

std::string lower(std::string s) { return to_lower(std::move(s)); }

// A value rounded to 2 decimals, written in its shortest form with at least
// one decimal ("120.0", "33.33").
std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.2f", v);
  // Trailing zeros are cut back to one digit after the point: 120 prints as "120.00" and becomes
  // "120.0", 12.5 becomes "12.5", and 33.333 becomes "33.33".
  std::string s(buf);
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

// Round trip through the text, so later sums and the numbers written to the page use the same
// two-decimal value.
double round2(double v) { return std::stod(two_decimals(v)); }

// Name pattern: <host>_vantrel_summary_<YYYYMMDD>_<HH>H<MM> followed by ext. The date part is the
// reference date when one is set, while the time part always comes from now_us.
std::string summary_path(const AnalysisContext& _ctx, const std::string& dir, int64_t now_us, const char* ext) {
  return join_path(dir, output_host_part(_ctx) + "_vantrel_summary_" + output_date_part(_ctx, now_us) + "_" +
                            output_time_part(now_us) + ext);
}

// Creates the directory and writes the file; reports and returns "" on failure.
std::string write_summary(AnalysisContext& _ctx, const std::string& dir, const std::string& path, const std::string& content,
                          const char* kind) {
  std::ostream& os = _ctx.real_stdout();
  const Palette& c_colors = _ctx.colors();
  if (auto e = make_directories(dir)) {
    os << "\n" << c_colors.red04 << "❌ Cannot create " << kind << " summary directory " << dir << ": " << *e
       << c_colors.endcolor << "\n" << std::flush;
    return "";
  }
  if (auto e = write_file_replacing(path, content)) {
    os << "\n" << c_colors.red04 << "❌ Cannot write " << kind << " summary to " << path << ": " << *e
       << c_colors.endcolor << "\n" << std::flush;
    return "";
  }
  // Only a file that was fully written is recorded in _output_files, and its path is returned to
  // the caller.
  _ctx._output_files.push_back(path);
  return path;
}

// Stylesheet embedded in the HTML page. Its class names must match those the code below emits:
// card, num and label from the cards, donut and legend-* for the status panel, bar-* from
// bar_cell, and badge with ok, warning or error from the lower-cased status.
const char* const kSummaryStyle =
    "body { font-family: monospace; background: #1e1e2e; color: #cdd6f4; margin: 2rem; }\n"
    "h1 { color: #89b4fa; border-bottom: 1px solid #313244; padding-bottom: .5rem; }\n"
    "h2 { color: #74c7ec; margin-top: 0; font-size: 1rem; }\n"
    "p.meta { color: #6c7086; font-size: .85rem; }\n"
    ".cards { display: grid; grid-template-columns: repeat(5, 1fr); gap: 1rem; margin: 1.5rem 0; }\n"
    ".card { background: #313244; border-radius: 8px; padding: 1rem; text-align: center; }\n"
    ".card .num { font-size: 2rem; font-weight: bold; color: #89b4fa; }\n"
    ".card .label { font-size: .8rem; color: #a6adc8; margin-top: .3rem; }\n"
    ".visuals { display: grid; grid-template-columns: 1fr 2fr; gap: 1rem; margin-bottom: 1.5rem; }\n"
    ".panel { background: #181825; border: 1px solid #313244; border-radius: 8px; padding: 1rem; }\n"
    ".donut-wrap { display: flex; align-items: center; gap: 1.5rem; }\n"
    ".donut { width: 140px; height: 140px; border-radius: 50%; position: relative; flex: none; }\n"
    ".donut::after { content: \"\"; position: absolute; inset: 28px; border-radius: 50%; background: #181825; }\n"
    ".legend div { margin: .3rem 0; font-size: .85rem; }\n"
    ".legend-ok::before, .legend-warning::before, .legend-error::before { content: \"\"; display: inline-block; "
    "width: .8rem; height: .8rem; border-radius: 2px; margin-right: .5rem; vertical-align: middle; }\n"
    ".legend-ok::before { background: #0077bb; }\n"
    ".legend-warning::before { background: #ffaa00; }\n"
    ".legend-error::before { background: #cc3311; }\n"
    "table { border-collapse: collapse; width: 100%; font-size: .85rem; }\n"
    "th { background: #313244; color: #89b4fa; padding: .5rem .75rem; text-align: left; }\n"
    "td { padding: .4rem .75rem; border-bottom: 1px solid #313244; vertical-align: top; }\n"
    "tr:hover { background: #313244; }\n"
    ".bar-track { display: inline-block; width: 70%; margin-right: .4rem; vertical-align: middle; }\n"
    ".bar { display: block; height: .7rem; border-radius: 2px; }\n"
    ".bar-cert { background: #89b4fa; }\n"
    ".bar-warn { background: #ffaa00; }\n"
    ".bar-err { background: #cc3311; }\n"
    ".bar-action { background: #a6e3a1; }\n"
    ".dn { font-size: .78rem; color: #a6adc8; }\n"
    ".warn { color: #ffaa00; font-weight: bold; }\n"
    ".err { color: #ee7733; font-weight: bold; }\n"
    ".badge { display: inline-block; border-radius: 4px; padding: 1px 7px; font-size: .78rem; }\n"
    ".badge-type { background: #45475a; color: #cdd6f4; }\n"
    ".badge.ok { background: #0077bb; color: #fff; }\n"
    ".badge.warning { background: #ffaa00; color: #1e1e2e; }\n"
    ".badge.error { background: #cc3311; color: #fff; }\n"
    "@media (max-width: 900px) { .cards, .visuals { grid-template-columns: 1fr; } }\n";

// The bar width is value as a percentage of chart_max, rounded to two decimals: value 3 with
// chart_max 8 gives "37.5%". The count itself is printed after the bar.
std::string bar_cell(const char* cls, int value, int chart_max) {
  double width = round2(static_cast<double>(value) / chart_max * 100.0);
  return "<td><span class=\"bar-track\"><span class=\"bar " + std::string(cls) + "\" style=\"width:" +
         two_decimals(width) + "%\"></span></span>" + std::to_string(value) + "</td>";
}

}  // namespace

// Writes the JSON summary under <output root>/summary/json and returns its path, or "" when it
// could not be written. ordered_json keeps keys in insertion order, so the file lists source,
// hostname, generated_at, reference_date, totals and files in the order they are built here.
std::string generate_quiet_summary_json(AnalysisContext& _ctx, const std::string& source, const std::vector<FileAnalysisStats>& stats) {
  const int64_t now_us = _ctx.clock.now_us();
  const std::string dir = join_path(join_path(_ctx.settings._output_root(), "summary"), "json");
  const std::string path = summary_path(_ctx, dir, now_us, ".json");
  const Totals t = totals_of(stats);

  ojson doc = ojson::object();
  doc["source"] = source;
  doc["hostname"] = output_host_part(_ctx);
  doc["generated_at"] = iso_utc_us(now_us);
  auto ref = reference_date_text(_ctx);
  // reference_date is always present in the output, as JSON null when no reference date is set.
  doc["reference_date"] = ref ? ojson(*ref) : ojson(nullptr);
  ojson totals = ojson::object();
  totals["files"] = t.files;
  totals["certificates"] = t.certificates;
  totals["warnings"] = t.warnings;
  totals["errors"] = t.errors;
  totals["remediation_actions"] = t.actions;
  totals["files_with_warnings"] = t.files_with_warnings;
  totals["files_with_errors"] = t.files_with_errors;
  doc["totals"] = std::move(totals);
  ojson files = ojson::array();
  for (const auto& s : stats) {
    ojson f = ojson::object();
    // file holds only the last path component, while path keeps the name as stored in the stats.
    f["file"] = file_name_part(s.file);
    f["type"] = file_type(s.file);
    f["path"] = s.file;
    f["certificates"] = s.certificates;
    f["warnings"] = s.warnings;
    f["errors"] = s.errors;
    f["remediation_actions"] = s.actions;
    f["status"] = status_of(s);
    files.push_back(std::move(f));
  }
  doc["files"] = std::move(files);
  // Invalid UTF-8 in a path is written as U+FFFD.
  return write_summary(_ctx, dir, path, doc.dump(2, ' ', false, ojson::error_handler_t::replace), "JSON");
}

// Writes the HTML summary under <output root>/summary/html and returns its path, or "" on failure.
// The page holds five total cards, a donut of file status, a bar table scaled to the largest
// count, and a detail table with one row per file.
std::string generate_quiet_summary_html(AnalysisContext& _ctx, const std::string& source, const std::vector<FileAnalysisStats>& stats) {
  const int64_t now_us = _ctx.clock.now_us();
  const std::string dir = join_path(join_path(_ctx.settings._output_root(), "summary"), "html");
  const std::string path = summary_path(_ctx, dir, now_us, ".html");
  const Totals t = totals_of(stats);
  const std::string host = output_host_part(_ctx);
  const std::string stamp = format_utc(now_us / 1000000, "%Y-%m-%d %H:%M UTC");

  // chart_max starts at 1 so bar_cell never divides by zero when every count is 0. One scale
  // serves all four columns, so the largest count anywhere gets a full bar.
  int chart_max = 1;
  for (const auto& s : stats) chart_max = std::max({chart_max, s.certificates, s.warnings, s.errors, s.actions});

  // Gradient stops in degrees: the OK share, then OK plus warning-only, then all three groups.
  // With 7 files of which 1 is OK, ok is 51.43. The grey segment from err_stop to 360 covers any
  // gap left by rounding, and with no files every stop stays "0", so the whole donut is grey.
  std::string ok_deg = "0", warn_stop = "0", err_stop = "0";
  if (t.files > 0) {
    const double ok = round2(static_cast<double>(t.files_ok) / t.files * 360.0);
    const double warn = round2(static_cast<double>(t.files_warning_only) / t.files * 360.0);
    const double error = round2(static_cast<double>(t.files_with_errors) / t.files * 360.0);
    ok_deg = two_decimals(ok);
    warn_stop = two_decimals(ok + warn);
    err_stop = two_decimals(ok + warn + error);
  }
  const std::string gradient = "conic-gradient(#0077bb 0deg " + ok_deg + "deg, #ffaa00 " + ok_deg + "deg " +
                               warn_stop + "deg, #cc3311 " + warn_stop + "deg " + err_stop + "deg, #45475a " +
                               err_stop + "deg 360deg)";

  std::string page;
  page.reserve(16384);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "<title>vantrel — quiet summary</title>\n<style>\n";
  page += kSummaryStyle;
  page += "</style>\n</head>\n<body>\n<h1>📋 vantrel — quiet summary</h1>\n";
  // Host, source and file paths are HTML-escaped; the reference date is inserted as is, since it
  // comes from format_utc.
  page += "<p class=\"meta\">Generated: " + stamp + " &nbsp;|&nbsp; Host: " + html_escape(host) +
          " &nbsp;|&nbsp; Source: " + html_escape(source);
  if (auto ref = reference_date_text(_ctx))
    page += " &nbsp;|&nbsp; <span style=\"background:#f38ba8;color:#1e1e2e;border-radius:4px;padding:1px 8px;"
            "font-size:.8rem\">&#x1F4C5; ref " + *ref + "</span>";
  page += "</p>\n";

  // Labels go in unescaped; every label passed below is built from fixed text and numbers.
  auto card = [](int num, const std::string& label) {
    return "<div class=\"card\"><div class=\"num\">" + std::to_string(num) + "</div><div class=\"label\">" + label +
           "</div></div>\n";
  };
  page += "<div class=\"cards\">\n" + card(t.files, "Files") + card(t.certificates, "Certificates analyzed") +
          card(t.warnings, "Warnings in " + std::to_string(t.files_with_warnings) + " file(s)") +
          card(t.errors, "Errors in " + std::to_string(t.files_with_errors) + " file(s)") +
          card(t.actions, "Remediation actions") + "</div>\n";

  page += "<div class=\"visuals\">\n<div class=\"panel\">\n<h2>Status distribution</h2>\n"
          "<div class=\"donut-wrap\">\n<div class=\"donut\" style=\"background:" + gradient + "\"></div>\n"
          "<div class=\"legend\">\n"
          "<div class=\"legend-ok\">OK: " + std::to_string(t.files_ok) + " file(s)</div>\n"
          "<div class=\"legend-warning\">WARNING: " + std::to_string(t.files_warning_only) + " file(s)</div>\n"
          "<div class=\"legend-error\">ERROR: " + std::to_string(t.files_with_errors) + " file(s)</div>\n"
          "</div>\n</div>\n</div>\n";
  page += "<div class=\"panel\">\n<h2>Issues by file</h2>\n<table>\n<thead><tr><th>File</th><th>Certificates</th>"
          "<th>Warnings</th><th>Errors</th><th>Actions</th></tr></thead>\n<tbody>\n";
  // The colspan values match the column count of each table: 5 here and 8 in the detail table.
  if (stats.empty()) page += "<tr><td colspan=\"5\">No files processed.</td></tr>\n";
  for (const auto& s : stats)
    page += "<tr><td>" + html_escape(file_name_part(s.file)) + "</td>" + bar_cell("bar-cert", s.certificates, chart_max) +
            bar_cell("bar-warn", s.warnings, chart_max) + bar_cell("bar-err", s.errors, chart_max) +
            bar_cell("bar-action", s.actions, chart_max) + "</tr>\n";
  page += "</tbody>\n</table>\n</div>\n</div>\n";

  page += "<table>\n<thead><tr><th>File</th><th>Type</th><th>Path</th><th>Certificates</th><th>Warnings</th>"
          "<th>Errors</th><th>Actions</th><th>Status</th></tr></thead>\n<tbody>\n";
  if (stats.empty()) page += "<tr><td colspan=\"8\">No files processed.</td></tr>\n";
  for (const auto& s : stats) {
    const std::string status = status_of(s);
    // lower(status) gives the badge class "ok", "warning" or "error" that the stylesheet colours,
    // while the visible text keeps the upper-case status.
    page += "<tr><td>" + html_escape(file_name_part(s.file)) + "</td><td><span class=\"badge badge-type\">" +
            html_escape(file_type(s.file)) + "</span></td><td class=\"dn\">" + html_escape(s.file) + "</td><td>" +
            std::to_string(s.certificates) + "</td><td><span class=\"warn\">" + std::to_string(s.warnings) +
            "</span></td><td><span class=\"err\">" + std::to_string(s.errors) + "</span></td><td>" +
            std::to_string(s.actions) + "</td><td><span class=\"badge " + lower(status) + "\">" + status +
            "</span></td></tr>\n";
  }
  page += "</tbody>\n</table>\n</body>\n</html>\n";
  return write_summary(_ctx, dir, path, page, "HTML");
}

}  // namespace vantrel
