/*
 * Prints the end-of-run summary to the console's error stream. It starts with a totals line over
 * all files, then adds either an aligned table when there are two or more files or one line per
 * file. The whole text is built first, then written with one insertion and a flush.
 */
#include "app/output/run_summary.h"

#include <algorithm>
#include <ostream>

#include "app/core/console.h"
#include "app/core/paths.h"

namespace vantrel {

namespace {


// Only a count of exactly 1 takes the singular form, so zero reads "0 files".
std::string noun(long n, const char* singular, const char* plural) { return n == 1 ? singular : plural; }

std::string file_type(const std::string& path) {
  std::string ext = extension_of(path);
  if (ext.empty()) return "FILE";
  // The first character of the extension is dropped as its dot and the rest is upper-cased, so
  // "a.pem" gives "PEM".
  std::string t = ext.substr(1);
  for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// Display width in characters (code points), as the cells hold glyphs.
size_t text_width(const std::string& s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "⚠  3" measures 4
  // although it takes 6 bytes.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad_left(const std::string& s, size_t w) {
  size_t n = text_width(s);
  return n >= w ? s : std::string(w - n, ' ') + s;
}

std::string pad_right(const std::string& s, size_t w) {
  size_t n = text_width(s);
  return n >= w ? s : s + std::string(w - n, ' ');
}

}  // namespace

void print_run_summary(const Console& console, const std::vector<FileAnalysisStats>& stats) {
  long files = static_cast<long>(stats.size()), certs = 0, warnings = 0, errors = 0, actions = 0;
  long files_w = 0, files_e = 0;
  for (const auto& s : stats) {
    certs += s.certificates;
    warnings += s.warnings;
    errors += s.errors;
    actions += s.actions;
    // A bool adds 0 or 1, so these count the files with at least one warning or at least one
    // error.
    files_w += s.warnings != 0;
    files_e += s.errors != 0;
  }
  std::string text = "vantrel: done — " + std::to_string(files) + " " + noun(files, "file", "files") + ", " +
                     std::to_string(certs) + " " + noun(certs, "certificate", "certificates") +
                     " analyzed, ⚠  " + std::to_string(warnings) + " " + noun(warnings, "warning", "warnings") +
                     " in " + std::to_string(files_w) + " file(s), ❌ " + std::to_string(errors) + " " +
                     noun(errors, "error", "errors") + " in " + std::to_string(files_e) + " file(s), " +
                     std::to_string(actions) + " remediation " + noun(actions, "action", "actions") + "\n";

  if (stats.size() > 1) {
    struct Row { std::string name, type, certs, warn, err, actions; };
    std::vector<Row> rows;
    // Widths start at the header lengths ("File", "Type", "Certs", "Actions") so headers never
    // overflow their columns; the warning and error columns stay fixed at 10 and 8.
    size_t wn = 4, wt = 4, wc = 5, wa = 7;
    for (const auto& s : stats) {
      Row r{base_name(s.file), file_type(s.file), std::to_string(s.certificates),
            s.warnings ? "⚠  " + std::to_string(s.warnings) : "0",
            s.errors ? "❌ " + std::to_string(s.errors) : "0", std::to_string(s.actions)};
      wn = std::max(wn, text_width(r.name));
      wt = std::max(wt, text_width(r.type));
      wc = std::max(wc, text_width(r.certs));
      wa = std::max(wa, text_width(r.actions));
      rows.push_back(std::move(r));
    }
    // The fixed header text and dash runs line up with the pad_left(…, 10) and pad_left(…, 8) used
    // for the warning and error cells of each row.
    text += "  " + pad_right("File", wn) + "  " + pad_right("Type", wt) + "  " + pad_left("Certs", wc) +
            "    Warnings    Errors  " + pad_left("Actions", wa) + "\n";
    text += "  " + std::string(wn, '-') + "  " + std::string(wt, '-') + "  " + std::string(wc, '-') +
            "  ----------  --------  " + std::string(wa, '-') + "\n";
    for (const auto& r : rows)
      text += "  " + pad_right(r.name, wn) + "  " + pad_right(r.type, wt) + "  " + pad_left(r.certs, wc) +
              "  " + pad_left(r.warn, 10) + "  " + pad_left(r.err, 8) + "  " + pad_left(r.actions, wa) + "\n";
  } else {
    // With one file this prints a single line; with no files only the totals line is printed.
    for (const auto& s : stats)
      text += "  " + base_name(s.file) + ": " + std::to_string(s.certificates) + " cert(s), " +
              (s.warnings ? "⚠  " + std::to_string(s.warnings) + " warning(s)" : std::string("0 warning(s)")) +
              ", " + (s.errors ? "❌ " + std::to_string(s.errors) + " error(s)" : std::string("0 error(s)")) + "\n";
  }
  console.err() << text;
  console.err().flush();
}

}  // namespace vantrel
