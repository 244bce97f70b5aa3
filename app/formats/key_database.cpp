/*
 * Reads a CMS key database by running an external key-database tool and interpreting its English
 * listings. process_kdb finds the tool and checks for the stash file when the password is
 * "-stashed". It then runs three guarded steps in order: the keydb listing for password expiry,
 * the certificate listing, and the request listing, where each certificate and request label is
 * exported once. Each command is built by _kdb_commands, run through run_to_end, and parsed by
 * _parse_kdb_certs, _parse_kdb_csrs or _extract_kdb_info. All exports of one database share one
 * PrivateExportDir that lives for the whole of process_kdb, and most failures mark the file
 * unreadable or add warnings instead of stopping later steps.
 */
#include "app/formats/key_database.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "app/analysis/checks.h"
#include "app/core/interrupt.h"
#include "app/core/paths.h"
#include "app/formats/cert_files.h"
#include "app/formats/csr.h"

namespace vantrel {

namespace {

// find_kdb_tool returns the first name the runner finds, so an earlier entry wins when several
// tools are installed.
constexpr std::array<const char*, 6> Tools_kdb = {"runmqakm",    "runmqckm", "gsk8capicmd_64",
                                                  "gsk8capicmd", "gsk7cmd",  "GSKCapiCmd"};
// The tool answers in English: its listings are read by their wording.
const std::string LANG_KDB = "-locale en";
// Every kdb command gets this limit; on a time-out _tool_error_detail reports it as "60 seconds".
constexpr std::chrono::milliseconds KDB_TIMEOUT{60000};

// substr clamps to the string's length, so a prefix longer than s compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "-stashed", "-STASHED" or "-Stashed" all select the stash file; the word is then passed to the
// tool in place of "-pw" and a password.
bool stash_mode(const std::string& password) { return to_lower(password) == "-stashed"; }

// One private folder per key database (mode 0700), made on first use and
// removed with everything in it when the database is done, however that
// ends: the tool writes its exports there, where no other user can place a
// link under an expected name.
class PrivateExportDir {
 public:
  // Nothing is created here; the folder appears on the first next_file call, so a database with no
  // exports leaves no folder behind.
  PrivateExportDir() = default;
  PrivateExportDir(const PrivateExportDir&) = delete;
  PrivateExportDir& operator=(const PrivateExportDir&) = delete;
  // remove_all with an error_code never throws from the destructor; a folder that cannot be
  // removed is left in place without a message.
  ~PrivateExportDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A fresh name inside the folder: "vantrel_{n}{suffix}".
  std::string next_file(const char* suffix) {
    // The folder is made lazily, under TMPDIR when it is set and non-empty, otherwise under /tmp.
    if (path_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = join_path(tmp && *tmp ? tmp : "/tmp", "vantrel_XXXXXX");
      // mkdtemp rewrites the XXXXXX of the pattern in place and creates the folder; on failure the
      // errno text is thrown and the calling step fails.
      if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a private folder for the exports: " +
                                 std::generic_category().message(errno));
      path_ = pattern;
    }
    // The counter is pre-incremented, so names run vantrel_1.cer, vantrel_2.cer, vantrel_3.csr and
    // never repeat within one folder, across certificate and request exports alike.
    return join_path(path_, "vantrel_" + std::to_string(++count_) + suffix);
  }

 private:
  std::string path_;
  int count_ = 0;
};

// A missing file or a failed removal is ignored; whatever remains is removed later with the
// folder.
void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Ends the whole run through VantrelError with EXIT_TOOL_MISSING when no name of Tools_kdb is
// found on the search path.
std::string find_tool_or_raise(AnalysisContext& _ctx) {
  if (auto tool = find_kdb_tool(_ctx.runner)) return *tool;
  const Palette& c = _ctx.colors();
  throw VantrelError("\n" + c.colored(c.red04, "❌ Error: No GSKit/runmqakm/runmqckm tools found in the PATH !") +
                         "\n" + c.colored(c.blue01, "™ Install GSKit or IBM MQ utilities and add in the PATH."),
                     VantrelError::EXIT_TOOL_MISSING);
}

// "Sun Mar 15 12:00:00 2026" as UTC: the C library's reading first, then the
// English month names whatever the locale says.
std::optional<int64_t> parse_expiry(const std::string& text) {
  // Zero-initialised so fields strptime does not set, such as tm_isdst, hold no garbage before
  // timegm reads the value as UTC.
  struct tm tm {};
  const char* end = ::strptime(text.c_str(), "%a %b %d %H:%M:%S %Y", &tm);
  // Only a full match counts: any text after the year leaves end on a non-NUL character and sends
  // the text to the fallback.
  if (end && *end == '\0') return static_cast<int64_t>(::timegm(&tm));

  static const std::map<std::string, int> _EN_MONTHS = {{"Jan", 1}, {"Feb", 2},  {"Mar", 3},  {"Apr", 4},
                                                        {"May", 5}, {"Jun", 6},  {"Jul", 7},  {"Aug", 8},
                                                        {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  // Splits on spaces and tabs and drops empty fields, so "Sun  Mar 15 12:00:00 2026" with a double
  // blank still gives five fields.
  std::vector<std::string> fields;
  for (size_t i = 0; i < text.size();) {
    size_t j = text.find_first_of(" \t", i);
    if (j == std::string::npos) j = text.size();
    if (j > i) fields.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  // The fallback needs exactly five fields with an English month name in the second; the weekday
  // in the first field is never checked.
  auto month = fields.size() == 5 ? _EN_MONTHS.find(fields[1]) : _EN_MONTHS.end();
  if (month == _EN_MONTHS.end()) return std::nullopt;
  auto number = [](const std::string& s) -> std::optional<int> {
    // At most nine digits keeps std::stoi inside int range, and the digit check keeps signs out,
    // so stoi cannot throw here.
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::nullopt;
    return std::stoi(s);
  };
  std::vector<std::string> hms;
  // Splits the time on every colon: "12:00" gives two parts and "12:00:00:00" four, both refused
  // by the size check below.
  for (size_t i = 0;;) {
    size_t j = fields[3].find(':', i);
    hms.push_back(fields[3].substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  auto year = number(fields[4]), day = number(fields[2]);
  if (!year || !day || hms.size() != 3) return std::nullopt;
  auto h = number(hms[0]), m = number(hms[1]), s = number(hms[2]);
  if (!h || !m || !s || *year < 1 || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 and 2024 are leap years and 1900 is not, so "Feb 29" passes for 2000 but
  // is refused for 1900.
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  const int days_in_month = kDays[month->second - 1] + (month->second == 2 && leap ? 1 : 0);
  if (*day < 1 || *day > days_in_month) return std::nullopt;
  // Example: "Sun Mar 15 12:00:00 2026" gives year 2026, month 3, day 15; the day count is scaled
  // by 86400 and 12*3600 seconds are added, all as UTC.
  return days_from_civil(*year, static_cast<unsigned>(month->second), static_cast<unsigned>(*day)) * 86400 +
         *h * 3600 + *m * 60 + *s;
}

// Prints each category with its sorted labels, then one total; "default" is skipped because that
// certificate is also listed under personal.
void _display_kdb_labels(const AnalysisContext& _ctx, const LabelTable& table, const std::string& type_label) {
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  int cert_count = 0, request_count = 0;
  // Each pair is taken by value, so the sort orders a local copy and leaves the caller's table
  // untouched.
  for (auto [category, labels] : table) {
    std::sort(labels.begin(), labels.end());
    if (category == "default") continue;
    out << c.colored(c.blue01, category + " (" + std::to_string(labels.size()) + "):") << "\n";
    if (labels.empty()) out << "  (none)\n";
    for (const auto& label : labels) {
      // Trusted labels get "!", requests and other certificates "-"; every category except "csr"
      // counts as certificates.
      if (category == "trusted") {
        out << "!  " << label << "\n";
        ++cert_count;
      } else if (category == "csr") {
        out << "-  " << label << "\n";
        ++request_count;
      } else {
        out << "-  " << label << "\n";
        ++cert_count;
      }
    }
  }
  // Only "cer" prints the certificate total; any other type_label prints the request total,
  // followed by an extra blank line.
  if (type_label == "cer")
    out << "\n" << c.colored(c.blue01, std::to_string(cert_count) + " " + _plural(cert_count, "Certificate") + " found.")
        << "\n";
  else
    out << "\n"
        << c.colored(c.blue01, std::to_string(request_count) + " " + _plural(request_count, "Request") + " found.")
        << "\n\n";
}

// An export that failed: its report, and a warning of the file.
void export_skipped(AnalysisContext& _ctx, const char* operation, const std::string& filename,
                    const ProcessResult& r, const ToolCommand& command, const std::string& label) {
  // The full failure report goes to the output; the short warning stored in diag_warnings names
  // only the file's base name.
  _print_subprocess_failure(_ctx, std::string("runmqakm ") + operation, filename, r, command.display, label);
  _ctx.diag_warnings.push_back(std::string("⚠️ Warning: ") + operation + " skipped for label '" + label + "' in " +
                               base_name(filename));
}

// Exports every label to its own file of the private folder and analyses
// it; a failed export is reported, becomes a warning of the file, and the
// next label follows. Each export file is removed as soon as it is read.
template <typename Analyse>
void export_each(AnalysisContext& _ctx, const std::string& tool, const std::string& filename,
                 const std::string& password, const std::vector<std::string>& labels, PrivateExportDir& exports,
                 const char* operation, const char* suffix, const char* before_display, Analyse analyse) {
  const Palette& c = _ctx.colors();
  for (const auto& label : labels) {
    // Each label gets a new name, so an earlier export can never be read as this label's file.
    const std::string target = exports.next_file(suffix);
    ToolCommand extract = _kdb_commands(tool, filename, password, operation, label, target);
    if (_ctx.show_cmd) _ctx.out() << before_display << c.colored(c.yellow01, extract.display) << "\n";
    try {
      // run_to_end throws ToolRunFailed on a time-out or a tool that cannot start; that ends the
      // loop, and guarded in process_kdb reports it.
      ProcessResult e = run_to_end(_ctx, extract);
      if (e.returncode != 0) export_skipped(_ctx, operation, filename, e, extract, label);
      else analyse(target, label);
    } catch (...) {
      remove_quietly(target);
      throw;
    }
    remove_quietly(target);
  }
}

// Returns the number of certificates exported and analysed: 0 for an empty database, and 0 for a
// failed listing, which also marks the file unreadable.
int _kdb_process_certs(AnalysisContext& _ctx, const std::string& tool, const std::string& filename,
                       const std::string& password, const std::string& ext, PrivateExportDir& exports) {
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  ToolCommand list = _kdb_commands(tool, filename, password, "cert-list");
  if (_ctx.show_cmd) out << c.colored(c.yellow01, list.display) << "\n\n";
  out << c.colored(c.blue01, "Certificates list in progress...for file " + filename + ".") << "\n";
  ProcessResult r = run_to_end(_ctx, list);
  if (r.returncode != 0) {
    _print_subprocess_failure(_ctx, "runmqakm cert-list", filename, r, list.display);
    _ctx.file_readable = false;
    return 0;
  }
  // Relies on the English wording forced by "-locale en"; the tool's message is echoed in yellow
  // and nothing is exported.
  if (r.stdout_text.find("No certificates were found.") != std::string::npos) {
    out << c.colored(c.yellow01, r.stdout_text) << "\n";
    return 0;
  }
  out << c.colored(c.blue01, "* default, - personal, ! trusted, # secret key") << "\n";
  // The table always holds the four categories trusted, personal, default and secret_key, each
  // possibly empty.
  const LabelTable table = _parse_kdb_certs(r.stdout_text);
  _display_kdb_labels(_ctx, table, "cer");

  // A default certificate is also listed as personal: exported once.
  std::vector<std::string> labels;
  for (const auto& [category, members] : table)
    if (category != "default") labels.insert(labels.end(), members.begin(), members.end());
  // Sorted across categories, so exports and their running numbers follow label order rather than
  // category order.
  std::sort(labels.begin(), labels.end());
  int cert_count = 0;
  export_each(_ctx, tool, filename, password, labels, exports, "cert-extract", ".cer", "\n",
              [&](const std::string& target, const std::string& label) {
                // Counted only for successful exports; the count is passed on as the running index
                // of the certificate.
                ++cert_count;
                process_cer_for_kdb(_ctx, target, ext, label, cert_count);
                out << "\n";
              });
  return cert_count;
}

// Same shape as _kdb_process_certs, for stored requests: list, drop banner lines, display, then
// export each label with certreq-extract into a .csr file.
int _kdb_process_csrs(AnalysisContext& _ctx, const std::string& tool, const std::string& filename,
                      const std::string& password, const std::string& ext, PrivateExportDir& exports) {
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  ToolCommand list = _kdb_commands(tool, filename, password, "certreq-list");
  if (_ctx.show_cmd) out << "\n" << c.colored(c.yellow01, list.display) << "\n";
  out << c.colored(c.blue01, "Requests list in progress... for file " + filename + ".") << "\n";
  ProcessResult r = run_to_end(_ctx, list);
  if (r.returncode != 0) {
    _print_subprocess_failure(_ctx, "runmqakm certreq-list", filename, r, list.display);
    _ctx.file_readable = false;
    return 0;
  }
  // The tool's banner lines are not request labels.
  std::string cleaned;
  // Lines starting with "5724-H72" are dropped, and the rest is rejoined with "\n" and no trailing
  // line end.
  for (const auto& line : output_lines(r.stdout_text)) {
    if (starts_with(line, "5724-H72")) continue;
    if (!cleaned.empty()) cleaned += "\n";
    cleaned += line;
  }
  if (cleaned.find("No certificate requests were found") != std::string::npos) {
    out << c.colored(c.yellow01, cleaned) << "\n";
    return 0;
  }
  const LabelTable table = _parse_kdb_csrs(cleaned);
  _display_kdb_labels(_ctx, table, "csr");

  // _parse_kdb_csrs always returns exactly one category, "csr", so front() never reads an empty
  // table.
  std::vector<std::string> labels = table.front().second;
  std::sort(labels.begin(), labels.end());
  int request_count = 0;
  export_each(_ctx, tool, filename, password, labels, exports, "certreq-extract", ".csr", "",
              [&](const std::string& target, const std::string& label) {
                ++request_count;
                process_csr(_ctx, target, ext, label, request_count);
              });
  return request_count;
}

// Runs one step of the database; an error other than a run-ending one is
// reported in red, leaves the database unreadable, and the next step still
// runs.
template <typename Step>
void guarded(AnalysisContext& _ctx, const std::string& prefix, const char* after, Step step) {
  // Matched in order: VantrelError and Interrupted end the whole run; any other std::exception,
  // including ToolRunFailed and std::invalid_argument, is reported and swallowed.
  try {
    step();
  } catch (const VantrelError&) {
    throw;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    const Palette& c = _ctx.colors();
    // The message is prefix plus what(), naming the failed step and the reason; after sets the
    // line ends that follow.
    _ctx.out() << "\n" << c.colored(c.red04, prefix + e.what()) << after;
    _ctx.file_readable = false;
  }
}

}  // namespace

std::optional<std::string> find_kdb_tool(ProcessRunner& runner) {
  for (const char* name : Tools_kdb)
    if (auto path = runner.find_program(name)) return path;
  return std::nullopt;
}

ToolCommand _kdb_commands(const std::string& tool, const std::string& filename, const std::string& password,
                          const std::string& operation, const std::string& label, const std::string& filenameT) {
  std::vector<std::string> words;
  // Each operation maps to the tool's two-word verb; an unknown operation throws before anything
  // else is built.
  if (operation == "keydb-list") words = {"-keydb", "-list"};
  else if (operation == "cert-list") words = {"-cert", "-list"};
  else if (operation == "cert-extract") words = {"-cert", "-extract"};
  else if (operation == "certreq-list") words = {"-certreq", "-list"};
  else if (operation == "certreq-extract") words = {"-certreq", "-extract"};
  else throw std::invalid_argument("Unknown kdb operation: " + operation);
  words.insert(words.end(), {"-db", filename});

  ToolCommand c;
  // The locale goes into argv as two arguments, while the display shows LANG_KDB as one string.
  c.request.argv = {tool, "-locale", "en"};
  c.request.argv.insert(c.request.argv.end(), words.begin(), words.end());
  c.display = tool + " " + LANG_KDB;
  for (const auto& w : words) c.display += " " + w;
  // In stash mode the "-stashed" word itself is the argument; otherwise the password goes into
  // argv and only "****" into display, so show_cmd output and failure reports do not show it.
  if (stash_mode(password)) {
    c.request.argv.push_back(password);
    c.display += " " + password;
  } else {
    c.request.argv.insert(c.request.argv.end(), {"-pw", password});
    c.display += " -pw ****";
  }
  // Only the two extract operations take a label and a target; listings get no tail, and their
  // label and filenameT are ignored.
  std::vector<std::string> tail;
  // Example: cert-extract of label "root" displays "tool -locale en -cert -extract -db key.kdb -pw
  // **** -label root -format ascii -file …/vantrel_1.cer".
  if (operation == "cert-extract") tail = {"-label", label, "-format", "ascii", "-file", filenameT};
  else if (operation == "certreq-extract") tail = {"-label", label, "-target", filenameT};
  for (const auto& w : tail) {
    c.request.argv.push_back(w);
    c.display += " " + w;
  }
  c.request.timeout = KDB_TIMEOUT;
  return c;
}

// Keeps, trimmed, only lines whose first characters are "KDB file format" or "KDB password"; an
// indented line is not matched.
std::vector<std::string> _extract_kdb_info(const std::string& listing) {
  std::vector<std::string> info;
  for (const auto& line : output_lines(listing))
    if (starts_with(line, "KDB file format") || starts_with(line, "KDB password")) info.push_back(trim_blanks(line));
  return info;
}

// Prints each info line, colouring the expiry line by its distance from the clock's now, and
// records errors and warnings in the context's diagnostics.
void _check_kdb_info_date(AnalysisContext& _ctx, const std::vector<std::string>& info, const std::string& filename) {
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  const std::string name = filename.empty() ? "keystore" : base_name(filename);
  static constexpr std::string_view kExpiry = "KDB password expiry time:";
  for (const auto& line : info) {
    size_t at = line.find(kExpiry);
    if (at != std::string::npos) {
      // At least one blank after the colon, then the date.
      std::string rest = line.substr(at + kExpiry.size());
      // A line such as "KDB password expiry time:Sun …" with no blank after the colon is printed
      // as it is, unchecked.
      if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) {
        out << line << "\n";
        continue;
      }
      const std::string date = trim_blanks(rest);
      std::optional<int64_t> expiry = parse_expiry(date);
      // An unreadable date is only warned about on the output; it is not added to diag_warnings.
      if (!expiry) {
        out << c.colored(c.yellow01, "⚠  Warning: unrecognised KDB expiry date format: '" + date + "' — skipped.")
            << "\n";
        continue;
      }
      ExpiryResult r = difference_between_dates(c, _ctx.clock.now_seconds(), *expiry, "keystore", "", name,
                                                std::nullopt, _ctx.reference_date);
      out << r.colour << line << c.endcolor << "\n" << r.message << "\n";
      // Only error and warning severities reach the diagnostics; other results are printed but not
      // recorded.
      if (r.severity == SEVERITY_ERROR) _ctx.diag_errors.push_back(r.message);
      else if (r.severity == SEVERITY_WARNING) _ctx.diag_warnings.push_back(r.message);
    } else if (line.find("KDB password does not expire.") != std::string::npos) {
      out << c.colored(c.green01, line) << "\n\n";
    } else {
      out << line << "\n";
    }
  }
}

LabelTable _parse_kdb_certs(const std::string& listing) {
  // Slot order is fixed and matched by the index chosen below: 0 trusted, 1 personal, 2 default, 3
  // secret_key.
  LabelTable table = {{"trusted", {}}, {"personal", {}}, {"default", {}}, {"secret_key", {}}};
  for (const auto& raw : output_lines(listing)) {
    const std::string line = trim_blanks(raw);
    // A label line needs a marker from "!*#-" and at least three characters after trimming, e.g.
    // "! a".
    if (line.size() < 3 || std::string_view("!*#-").find(line[0]) == std::string_view::npos) continue;
    size_t label_at = line.find_first_not_of(" \t", 1);
    // A separator such as "--------" has no blank after its first dash, so label_at is 1 and it is
    // skipped; "-  my cert" gives the label "my cert".
    if (label_at == 1 || label_at == std::string::npos) continue;  // a marker, blanks, then the label
    // '!' trusted, '-' personal, '*' default, and anything else, which can only be '#' here,
    // secret_key.
    const size_t slot = line[0] == '!' ? 0 : line[0] == '-' ? 1 : line[0] == '*' ? 2 : 3;
    table[slot].second.push_back(line.substr(label_at));
  }
  return table;
}

LabelTable _parse_kdb_csrs(const std::string& listing) {
  LabelTable table = {{"csr", {}}};
  for (const auto& raw : output_lines(listing)) {
    const std::string line = trim_blanks(raw);
    // Every non-empty trimmed line is a request label except a heading, matched case-insensitively
    // by its start.
    if (line.empty() || starts_with(to_lower(line), "certificates requests")) continue;
    table[0].second.push_back(line);
  }
  return table;
}

// A missing tool or stash file ends the run with VantrelError before anything is listed; after
// that, each step's failure leaves the next steps running.
void process_kdb(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                 const std::string& ext) {
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  out << "\n" << c.colored(c.blue01, " === Keystore format CMS for MQ in file " + filename + " === ") << "\n\n";
  const std::string tool = find_tool_or_raise(_ctx);
  if (stash_mode(password)) {
    // The stash file sits beside the database: the extension returned by extension_of is cut off
    // and ".sth" appended.
    const std::string stash = filename.substr(0, filename.size() - extension_of(filename).size()) + ".sth";
    if (!is_regular_file(stash))
      throw VantrelError(c.colored(c.red04, "❌ Error: With parameter -stashed file " + stash + " must be exist !"));
  }
  // Declared before the steps, so all exports share one folder, removed when process_kdb returns
  // or throws.
  PrivateExportDir exports;

  guarded(_ctx, "❌ Error loading " + filename + " CMS: ", "\n", [&] {
    ToolCommand list = _kdb_commands(tool, filename, password, "keydb-list");
    if (_ctx.show_cmd) out << c.colored(c.yellow01, list.display) << "\n\n";
    ProcessResult r = run_to_end(_ctx, list);
    // A failed listing is reported and marks the file unreadable, yet the certificate and request
    // steps still run.
    if (r.returncode != 0) {
      _print_subprocess_failure(_ctx, "runmqakm keydb-list", filename, r, list.display);
      _ctx.file_readable = false;
      return;
    }
    _check_kdb_info_date(_ctx, _extract_kdb_info(r.stdout_text), filename);
  });
  guarded(_ctx, "❌ Error: could not process certificates in " + filename + ": ", "\n\n",
          [&] { _kdb_process_certs(_ctx, tool, filename, password, ext, exports); });
  guarded(_ctx, "❌ Error: could not process CSRs in " + filename + ": ", "\n\n",
          [&] { _kdb_process_csrs(_ctx, tool, filename, password, ext, exports); });
}

}  // namespace vantrel
