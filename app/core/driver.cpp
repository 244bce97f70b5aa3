/*
 * Runs the program from its raw arguments to an exit status. run_main sets colours, quiet mode and
 * the CTRL+C handler from a scan of argv, then calls run_protected, which answers help, examples,
 * version and time-zone requests, parses the options, fills the run-wide fields of _ctx, collects
 * the files and analyses each in turn. Early endings travel as exceptions: EarlyExit and UsageExit
 * carry a status, VantrelError and Interrupted print a message and return their own codes, and any
 * other std::exception becomes a user error. Only a zero status goes on to finish_run.
 */
#include "app/core/driver.h"

#include <ctime>
#include <iostream>

#include "app/analysis/checks.h"
#include "app/analysis/show_cert.h"
#include "app/core/cli.h"
#include "app/core/config.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "app/core/dispatch.h"
#include "app/core/file_collection.h"
#include "app/core/interrupt.h"
#include "app/core/paths.h"
#include "app/output/exports.h"
#include "app/output/run_summary.h"
#include "app/remediation/actions.h"
#include "app/remediation/chain_summary.h"

namespace vantrel {

namespace {

// Ends the protected block early with a status (help, version, empty input).
struct EarlyExit {
  // Zero still lets run_main go on to finish_run; any other value is returned at once.
  int status;
};

// Exact-match search from index from; 1 skips the program name, 0 includes it.
bool contains(const std::vector<std::string>& v, const std::string& s, size_t from) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] == s) return true;
  return false;
}

// The blank lines sit outside the colour codes, which wrap only the text.
void print_line(const std::string& colour, const std::string& text, bool blank_before = false,
                bool blank_after = false) {
  std::string s;
  if (blank_before) s += "\n";
  s += colored(colour, text);
  s += "\n";
  if (blank_after) s += "\n";
  out() << s;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + v[i];
  return r;
}

// Seconds since the epoch as a UTC calendar date, for example 0 gives "1970-01-01"; the time of
// day is dropped.
std::string format_date(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d", &tm);
  return buf;
}

// Names the run's source in report titles and summaries, preferring --dir, then --file, then
// --remote, and skipping empty values.
std::string first_non_empty(const Options& a) {
  if (a.dir && !a.dir->empty()) return *a.dir;
  if (a.file && !a.file->empty()) return *a.file;
  if (a.remote && !a.remote->empty()) return *a.remote;
  return "unknown";
}

void show_help_html(const Parser& parser, const std::string& help_text) {
  (void)parser;
  std::string path = _generate_dynamic_doc_html("help", "--help", help_text, "help");
  if (!path.empty()) print_line(c_colors.blue01, "🌐 HTML help written to: " + path, true);
}

void show_examples(const std::string& script_name, bool html) {
  std::string text = _capture_examples_text(script_name);
  // When the captured text is empty the examples are printed directly instead, and the HTML page
  // then gets an empty body.
  if (text.empty()) {
    examples_to_use(script_name);
  } else {
    out() << text;
  }
  if (html) {
    std::string body = text.empty() ? "" : text;
    std::string path = _generate_dynamic_doc_html("examples", "--examples", body, "examples");
    if (!path.empty()) print_line(c_colors.blue01, "🌐 HTML examples written to: " + path, true);
  }
}

void show_version() {
  out() << "\n" << PRODUCT_NAME << " " << VERSION << "\n\n";
  print_line(c_colors.blue01, "Certificate Information/Control Tool for Linux server administrators.", false, true);
  out() << "Reads certificates, signing requests and keystores; never changes them.\n\n";
}

// "both" turns on both exports; a missing --output turns on neither.
bool is_html(const std::optional<std::string>& output) { return output == "html" || output == "both"; }
bool is_json(const std::optional<std::string>& output) { return output == "json" || output == "both"; }

std::string filter_hint(const Options& a) {
  return a.ext ? " (filter: " + join(*a.ext, " ") + ")" : "";
}
std::string filter_info(const Options& a) {
  return a.ext ? "  [ext filter: " + join(*a.ext, " ") + "]" : "";
}

// Returns the files to analyse or throws: VantrelError for a remote request or a missing
// directory, EarlyExit{0} when nothing matched, and EarlyExit{1} after the help text when no
// source was given. --remote is tested first, so it wins over --dir and --file and always ends the
// run.
std::vector<std::string> collect_files(const Options& args, const Parser& parser) {
  // Branches are chosen by non-empty values: an empty --remote or --dir
  // value counts as not given.
  if (args.remote && !args.remote->empty()) {
    if (!args.remote_user || args.remote_user->empty())
      throw VantrelError(colored(c_colors.red04, "❌ Error: --remote requires --remote-user"));
    // Remote fetching needs the SSH client component, which this build lacks.
    throw VantrelError(colored(c_colors.red04, "❌ Error: the SSH client component is not installed in this build.") +
                           "\n" + colored(c_colors.blue01, "   Install: rebuild vantrel with libssh support (apt-get install libssh-dev)."),
                       VantrelError::EXIT_TOOL_MISSING);
  }
  if (args.dir && !args.dir->empty()) {
    if (!is_directory(*args.dir))
      throw VantrelError("\n" + colored(c_colors.red04, "❌ Error: Directory not found: " + *args.dir) + "\n");
    // An --ext filter replaces the recognized set for the walk; without one every recognized
    // extension is collected.
    auto filter = resolve_ext_filter(args.ext);
    std::vector<std::string> files = walk_directory(*args.dir, filter ? *filter : _RECOGNIZED_EXTENSIONS);
    if (files.empty()) {
      print_line(c_colors.yellow01,
                 "⚠  No recognized certificate files found in " + *args.dir + " (recursive)" + filter_hint(args),
                 true, true);
      throw EarlyExit{0};
    }
    print_line(c_colors.blue01,
               "Processing " + std::to_string(files.size()) + " file(s) in " + *args.dir + " (recursive)" +
                   filter_info(args),
               true, true);
    return files;
  }
  if (args.file && !args.file->empty()) {
    if (has_wildcard(*args.file)) {
      auto files = _build_file_list_from_glob(*args.file, resolve_ext_filter(args.ext));
      if (files.empty()) {
        print_line(c_colors.yellow01, "⚠  No files matched pattern: " + *args.file + filter_hint(args), true, true);
        throw EarlyExit{0};
      }
      print_line(c_colors.blue01,
                 "Processing " + std::to_string(files.size()) + " file(s) matching '" + *args.file + "'" +
                     filter_info(args),
                 true, true);
      return files;
    }
    if (args.ext) print_line(c_colors.yellow01, "⚠  --ext is ignored when --file is used without wildcard");
    // A plain --file is returned as given without an existence check; process_one_file checks it
    // later.
    return {*args.file};
  }
  print_line(c_colors.red04, "❌ Error: Please specify --file <file>, --dir <directory>, or --remote <host> --file <path>",
             true, true);
  parser.print_help();
  throw EarlyExit{1};
}

// --stashed fails the whole batch if any file is not .kdb, so "a.kdb b.p12" is rejected naming
// b.p12; --password only warns about files that ignore it.
void check_password_options(const Options& args, const std::vector<std::string>& files) {
  if (args.stashed) {
    std::vector<std::string> bad;
    for (const auto& f : files)
      if (to_lower(extension_of(f)) != ".kdb") bad.push_back(base_name(f));
    if (!bad.empty())
      throw VantrelError("\n" + colored(c_colors.red04, "❌ Error: --stashed is only valid for .kdb files.\n"
                                                        "   Incompatible file(s): " +
                                                            join(bad, ", ") +
                                                            "\n   Use --password for .p12 / .jks files etc."));
  }
  if (args.password && !args.password->empty()) {
    std::vector<std::string> ignored;
    for (const auto& f : files)
      if (_NO_PASSWORD_EXTS.count(to_lower(extension_of(f)))) ignored.push_back(base_name(f));
    if (!ignored.empty())
      print_line(c_colors.yellow01, "⚠  Warning: --password ignored for no-password files: " + join(ignored, ", ") +
                                        "\n   (applies normally to keystores in the same batch)");
  }
}

// In a multi-file run the per-file state is cleared before each file, and _current_file and
// alias_filter are set again after reset(); a single file keeps the state run_protected set.
void analyse_file(const std::string& path, size_t /*index*/, bool multi_file, const Options& args,
                  const std::optional<std::string>& password) {
  _ctx._current_file = path;
  if (multi_file) {
    out() << "\n";
    print_line(c_colors.blue01, "#" + std::string(SEP_WIDTH, '=') + "#");
    print_line(c_colors.blue01, "File: " + path);
    _ctx.reset();
    _ctx._current_file = path;
    _ctx.alias_filter = args.alias;
  }
  // The password is resolved per file, so a batch can mix password-free certificates with
  // keystores.
  process_one_file(path, _resolve_password(path, password), args);
  // Checked right after processing, so CTRL+C skips this file's summaries and exports.
  check_interrupted();
  if (args.chaining == "alias" || args.chaining == "both") show_chain_summary(_ctx.cert_registry);
  if (args.chaining == "serial" || args.chaining == "both") show_chain_serial(_ctx.cert_registry);
  show_diagnostics_resume();
  _ctx.record_file_stats(path);
  // A multi-file run prints its single report at the end instead, from report_items.
  if (args.report && !multi_file)
    show_remediation_report(_ctx.action_items, "REMEDIATION REPORT — " + base_name(path));
  if (is_json(args.output)) generate_json_output(path);
  if (is_html(args.output)) generate_html_output(path);
}

// Steps of the protected block; returns when the loop has finished.
void run_protected(const std::vector<std::string>& argv, bool help_requested, bool examples_requested,
                   Options& args) {
  // Help, examples, version and --tz are found by exact match in argv before parsing, so they are
  // answered even when the rest would not parse.
  std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  bool version_requested = contains(argv, "--version", 1);
  bool tz_requested = contains(argv, "--tz", 1);
  Parser parser = build_parser(argv.empty() ? "vantrel" : argv[0]);
  std::string script_name = argv.empty() ? "vantrel" : argv[0];

  if (help_requested) {
    std::string help = parser.format_help();
    out() << help;
    if (is_html(_requested_output_from_argv(rest))) show_help_html(parser, help);
    throw EarlyExit{0};
  }
  if (examples_requested) {
    show_examples(script_name, is_html(_requested_output_from_argv(rest)));
    throw EarlyExit{0};
  }
  if (version_requested) {
    show_version();
    throw EarlyExit{0};
  }
  if (tz_requested) {
    show_tz_abbreviated();
    throw EarlyExit{0};
  }

  // After parsing, the same requests are checked again through the parsed options.
  args = parser.parse(rest);
  if (args.examples) {
    show_examples(script_name, is_html(args.output));
    throw EarlyExit{0};
  }
  if (args.version) {
    show_version();
    throw EarlyExit{0};
  }
  if (args.tz) {
    show_tz_abbreviated();
    throw EarlyExit{0};
  }
  bool has_file = args.file && !args.file->empty();
  bool has_dir = args.dir && !args.dir->empty();
  if (!has_file && !has_dir && !args.cacerts)
    parser.error("--file or --dir is required unless --version, --help, or --cacerts is used");

  // Run-wide state is cleared only once a run will analyse something.
  _ctx.reset_all();
  _ctx._current_file.clear();

  if (args.cacerts) {
    if (has_file || has_dir) parser.error("--cacerts cannot be combined with --file or --dir");
    // This value stands for --cacerts without a path; with no automatic search available the run
    // ends with status 1.
    if (*args.cacerts == "__auto__") {
      // The Java runtime probe is not part of this build.
      err() << colored(c_colors.red04,
                       "❌ Error: --cacerts: cacerts not found automatically.\n  Tried: java.home property, "
                       "JAVA_HOME env, PATH.\n  Use --cacerts <FILE> to specify the path explicitly.")
            << "\n";
      throw EarlyExit{1};
    }
    // The trust-store path becomes the single file, and _cacerts_mode makes process_one_file
    // report it instead of reading it.
    args.file = *args.cacerts;
    _ctx._cacerts_mode = true;
  } else {
    _ctx._cacerts_mode = false;
  }

  _ctx.show_cmd = args.showcmd;
  _ctx.report_cmd = args.cmd;
  try {
    // An invalid --date ends the run with status 1; without --date the reference date is cleared
    // to nullopt.
    _ctx.reference_date = args.date ? std::optional<int64_t>(_parse_reference_date(args.date)) : std::nullopt;
  } catch (const std::invalid_argument& e) {
    err() << colored(c_colors.red04, std::string("❌ Error: ") + e.what()) << "\n";
    throw EarlyExit{1};
  }
  if (args.date)
    print_line(c_colors.yellow01,
               "⚠  Reference date: " + format_date(*_ctx.reference_date) + " (--date " + *args.date + ")");
  _ctx.alias_filter = args.alias;

  // --stashed overrides any --password with the "-stashed" marker, which _resolve_password passes
  // through for extensions that take a password.
  std::optional<std::string> password = args.stashed ? std::optional<std::string>("-stashed") : args.password;
  std::vector<std::string> files = collect_files(args, parser);
  // Decided by the count, so a glob or directory yielding one file behaves like a single --file.
  bool multi_file = files.size() > 1;
  check_password_options(args, files);

  for (size_t i = 0; i < files.size(); ++i) {
    // Checked before each file, so an interrupt never starts another file.
    check_interrupted();
    analyse_file(files[i], i, multi_file, args, password);
  }
  // The title names the source and count, for example "REMEDIATION REPORT — certs (3 file(s))".
  if (args.report && multi_file)
    show_remediation_report(_ctx.report_items, "REMEDIATION REPORT — " + first_non_empty(args) + " (" +
                                                   std::to_string(files.size()) + " file(s))");
  // CTRL+C during the last file's summaries or exports still ends the run as
  // interrupted.
  check_interrupted();
}

void finish_run(const Options& args) {
  // The run summary and its exports appear only when more than one file was recorded.
  if (_ctx.file_stats.size() > 1) {
    print_run_summary(_ctx.file_stats);
    std::string source = first_non_empty(args);
    if (is_json(args.output)) generate_quiet_summary_json(source, _ctx.file_stats);
    if (is_html(args.output)) generate_quiet_summary_html(source, _ctx.file_stats);
  }
  // The list of generated files is printed only when more than one was written.
  if (_ctx._output_files.size() > 1) {
    std::ostream& os = _ctx._real_stdout ? *_ctx._real_stdout : out();
    std::string rule(60, '=');
    std::string s = c_colors.blue01 + rule + "\n📁 Generated files (" + std::to_string(_ctx._output_files.size()) + "):\n";
    for (const auto& f : _ctx._output_files) s += "   " + f + "\n";
    s += rule + c_colors.endcolor + "\n";
    os << s;
    os.flush();
  }
}

}  // namespace

int run_main(const std::vector<std::string>& argv) {
  // Start-up: console options from the raw arguments.
  bool no_color = contains(argv, "--no-color", 0);
  // Colour is settled before anything prints: --no-color anywhere in argv, or a terminal without
  // colour, swaps in an empty palette.
  if (no_color || !_terminal_supports_color()) c_colors = empty_palette();
  bool help_requested = contains(argv, "-h", 1) || contains(argv, "--help", 1);
  bool examples_requested = contains(argv, "--examples", 1);
  // Quiet mode is dropped when help or examples are requested, so their text is shown.
  bool quiet = contains(argv, "--quiet", 0) && !help_requested && !examples_requested;

  _ctx._quiet_mode = quiet;
  _ctx._real_stdout = &out();
  if (quiet) enter_quiet_mode();
  install_sigint_handler();
  // Any interrupt flag left pending is cleared before the run starts.
  set_interrupt_pending(false);

  Options args;
  int status = 0;
  try {
    run_protected(argv, help_requested, examples_requested, args);
  } catch (const EarlyExit& e) {
    status = e.status;
  } catch (const UsageExit& e) {
    status = e.status;
  } catch (const VantrelError& e) {
    // Quiet mode is left before the message is printed so it reaches the user; the error's own
    // exit code is returned and finish_run is skipped.
    leave_quiet_mode();
    out() << e.message() << "\n";
    out().flush();
    return e.exit_code();
  } catch (const Interrupted&) {
    leave_quiet_mode();
    out() << "\n" << colored(c_colors.yellow01, "⚠  Warning: Interrupted by user (CTRL+C). Exiting.") << "\n\n";
    out().flush();
    return VantrelError::EXIT_SIGINT;
  } catch (const std::exception& e) {
    // Anything unforeseen ends the run as an input error, never as a crash.
    leave_quiet_mode();
    out().flush();
    err() << colored(c_colors.red04, std::string("❌ Error: ") + e.what()) << "\n";
    err().flush();
    return VantrelError::EXIT_USER_ERROR;
  }
  leave_quiet_mode();
  // A non-zero status returns without finish_run; a zero one, from help or version too, still
  // reaches finish_run, which prints only what more than one recorded or written file calls for.
  if (status != 0) {
    out().flush();
    return status;
  }
  finish_run(args);
  out().flush();
  return 0;
}

}  // namespace vantrel
