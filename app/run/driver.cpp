/*
 * Runs one invocation from start to end. run_main sets colour, quiet mode and the CTRL+C handler
 * from the raw arguments. run_protected then parses the options, collects the files (remote fetch,
 * directory walk, glob or single path) and passes each one to analyse_file, which dispatches,
 * summarises and exports it. Early endings travel as exceptions: EarlyExit, UsageExit,
 * VantrelError and Interrupted, which run_main turns into a status. After a normal end, finish_run
 * prints the batch summary and the findings set the status; metrics, when asked for, are written
 * last and can still change that status.
 */
#include "app/run/driver.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "app/analysis/assess_cert.h"
#include "app/core/config.h"
#include "app/core/context.h"
#include "app/core/interrupt.h"
#include "app/core/paths.h"
#include "app/formats/format_table.h"
#include "app/formats/java_keystore.h"
#include "app/output/exports.h"
#include "app/output/metrics.h"
#include "app/output/output_paths.h"
#include "app/output/run_summary.h"
#include "app/remediation/actions.h"
#include "app/remediation/chain_summary.h"
#include "app/run/cli.h"
#include "app/run/dispatch.h"
#include "app/run/exit_status.h"
#include "app/run/file_collection.h"
#include "app/remote/remote_fetch.h"
#include "app/run/quiet_mode.h"

namespace vantrel {

namespace {

// Ends the protected block early with a status (help, version, empty input).
struct EarlyExit {
  // The process status: 0 for help, version, examples, tz or an empty directory or pattern; 1 for
  // a missing source, an unknown date or a cacerts store not found.
  int status;
};

// Exact match from index from onward; from = 1 skips the program name. It reads raw tokens, so a
// token that is the value of another option counts as well.
bool contains(const std::vector<std::string>& v, const std::string& s, size_t from) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] == s) return true;
  return false;
}

// The colour is named by the palette entry, so that a message is written
// with whatever palette the run uses.
using Colour = std::string Palette::*;

// The colour is resolved through the member pointer against the current palette, and the whole
// line, blank lines included, goes out in one write.
void print_line(const AnalysisContext& _ctx, Colour colour, const std::string& text, bool blank_before = false,
                bool blank_after = false) {
  const Palette& c = _ctx.colors();
  std::string s;
  if (blank_before) s += "\n";
  s += c.colored(c.*colour, text);
  s += "\n";
  if (blank_after) s += "\n";
  _ctx.out() << s;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string r;
  // No separator goes before the first item: {"a","b"} with ", " gives "a, b", and an empty vector
  // gives "".
  for (size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + v[i];
  return r;
}

// Seconds since the epoch, formatted as a UTC date: 0 gives "1970-01-01".
std::string format_date(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d", &tm);
  return buf;
}

// Names the run's source in the batch report and the summary exports: --dir first, then --file,
// then --remote, else "unknown".
std::string first_non_empty(const Options& a) {
  if (a.dir && !a.dir->empty()) return *a.dir;
  if (a.file && !a.file->empty()) return *a.file;
  if (a.remote && !a.remote->empty()) return *a.remote;
  return "unknown";
}

void show_help_html(const AnalysisContext& _ctx, const std::string& help_text) {
  // An empty path from the generator means no HTML was written, so nothing is announced.
  std::string path = _generate_dynamic_doc_html(_ctx, "help", "--help", help_text, "help");
  if (!path.empty()) print_line(_ctx, &Palette::blue01, "🌐 HTML help written to: " + path, true);
}

void show_examples(const AnalysisContext& _ctx, const std::string& script_name, bool html) {
  // The examples always go to the output; with html the same text is also written as an HTML
  // document.
  std::string text = _capture_examples_text(_ctx.colors(), script_name);
  _ctx.out() << text;
  if (html) {
    std::string path = _generate_dynamic_doc_html(_ctx, "examples", "--examples", text, "examples");
    if (!path.empty()) print_line(_ctx, &Palette::blue01, "🌐 HTML examples written to: " + path, true);
  }
}

void show_version(const AnalysisContext& _ctx) {
  _ctx.out() << "\n" << _ctx.settings.PRODUCT_NAME << " " << VERSION << "\n\n";
  print_line(_ctx, &Palette::blue01, "Certificate Information/Control Tool for Linux server administrators.", false,
             true);
  _ctx.out() << "Reads certificates, signing requests and keystores; never changes them.\n\n";
}

// Both accept "both"; an unset output matches neither.
bool is_html(const std::optional<std::string>& output) { return output == "html" || output == "both"; }
bool is_json(const std::optional<std::string>& output) { return output == "json" || output == "both"; }

std::string filter_hint(const Options& a) {
  return a.ext ? " (filter: " + join(*a.ext, " ") + ")" : "";
}
std::string filter_info(const Options& a) {
  return a.ext ? "  [ext filter: " + join(*a.ext, " ") + "]" : "";
}

// The fetch a --remote run asks for. The SSH password comes from
// --remote-pass, else from VANTREL_REMOTE_PASSWORD (which, unlike an
// argument, other local users cannot read).
RemoteRequest remote_request(const Options& args) {
  // Precondition: remote and remote_user are set. collect_files checks that both are non-empty
  // before it calls this.
  RemoteRequest r;
  r.host = *args.remote;
  r.user = *args.remote_user;
  r.port = args.remote_port;
  r.key_file = args.remote_key.value_or("");
  if (args.remote_pass) r.password = *args.remote_pass;
  else if (const char* env = std::getenv("VANTREL_REMOTE_PASSWORD")) r.password = env;
  r.timeout_seconds = args.remote_timeout;
  r.trust_new_host = args.trust_new_host;
  r.stashed = args.stashed;
  // --file becomes the path on the remote host and may be unset.
  r.remote_path = args.file;
  return r;
}

// Says how many files a directory walk or a pattern found; none ends the
// run with status 0.
std::vector<std::string> announce(const AnalysisContext& _ctx, std::vector<std::string> files,
                                  const std::string& none_found, const std::string& found) {
  // EarlyExit{0} counts as a normal end in run_main, so finish_run and findings_status still run
  // on the stats gathered so far.
  if (files.empty()) {
    print_line(_ctx, &Palette::yellow01, none_found, true, true);
    throw EarlyExit{0};
  }
  // For example, 3 files under /etc/ssl print "Processing 3 file(s) in /etc/ssl (recursive)".
  print_line(_ctx, &Palette::blue01, "Processing " + std::to_string(files.size()) + found, true, true);
  return files;
}

std::vector<std::string> collect_files(AnalysisContext& _ctx, const Options& args, const Parser& parser,
                                       RemoteCopies& remote_copies) {
  const Palette& c_colors = _ctx.colors();
  // Branches are chosen by non-empty values: an empty --remote or --dir
  // value counts as not given.
  if (args.remote && !args.remote->empty()) {
    // The user is checked before any connection is tried; a missing user ends the run as a
    // VantrelError.
    if (!args.remote_user || args.remote_user->empty())
      throw VantrelError(c_colors.colored(c_colors.red04, "❌ Error: --remote requires --remote-user"));
    return _run_remote_analysis(_ctx, remote_request(args), remote_copies);
  }
  if (args.dir && !args.dir->empty()) {
    if (!is_directory(*args.dir))
      throw VantrelError("\n" + c_colors.colored(c_colors.red04, "❌ Error: Directory not found: " + *args.dir) + "\n");
    // Without a usable --ext filter, the walk keeps only the recognised extensions.
    auto filter = resolve_ext_filter(args.ext);
    return announce(_ctx, walk_directory(*args.dir, filter ? *filter : _RECOGNIZED_EXTENSIONS()),
                    "⚠  No recognized certificate files found in " + *args.dir + " (recursive)" + filter_hint(args),
                    " file(s) in " + *args.dir + " (recursive)" + filter_info(args));
  }
  if (args.file && !args.file->empty()) {
    // A wildcard turns --file into a pattern, and the glob gets the --ext filter only when one
    // resolves.
    if (has_wildcard(*args.file))
      return announce(_ctx, _build_file_list_from_glob(*args.file, resolve_ext_filter(args.ext)),
                      "⚠  No files matched pattern: " + *args.file + filter_hint(args),
                      " file(s) matching '" + *args.file + "'" + filter_info(args));
    if (args.ext) print_line(_ctx, &Palette::yellow01, "⚠  --ext is ignored when --file is used without wildcard");
    // A plain path is returned unchecked; process_one_file checks that it exists.
    return {*args.file};
  }
  // Reached with no usable source, for example an empty value: help is printed and the run ends
  // with status 1.
  print_line(_ctx, &Palette::red04, "❌ Error: Please specify --file <file>, --dir <directory>, or --remote <host> --file <path>",
             true, true);
  parser.print_help();
  throw EarlyExit{1};
}

void check_password_options(const AnalysisContext& _ctx, const Options& args,
                            const std::vector<std::string>& files) {
  const Palette& c_colors = _ctx.colors();
  // Every file must map to the key-database reader; a single other file refuses the whole batch
  // before any file is read.
  if (args.stashed) {
    // Only key databases are opened with a stash file.
    std::vector<std::string> bad;
    for (const auto& f : files) {
      const Format* format = format_of_extension(to_lower(extension_of(f)));
      if (!format || format->reader != Reader::KeyDatabase) bad.push_back(base_name(f));
    }
    if (!bad.empty())
      throw VantrelError("\n" + c_colors.colored(c_colors.red04, "❌ Error: --stashed is only valid for .kdb files.\n"
                                                        "   Incompatible file(s): " +
                                                            join(bad, ", ") +
                                                            "\n   Use --password for .p12 / .jks files etc."));
  }
  // Files with no-password extensions only earn a warning, since the password still serves the
  // other files of the batch.
  if (args.password && !args.password->empty()) {
    std::vector<std::string> ignored;
    for (const auto& f : files)
      if (_NO_PASSWORD_EXTS().count(to_lower(extension_of(f)))) ignored.push_back(base_name(f));
    if (!ignored.empty())
      print_line(_ctx, &Palette::yellow01, "⚠  Warning: --password ignored for no-password files: " + join(ignored, ", ") +
                                        "\n   (applies normally to keystores in the same batch)");
  }
}

// The value of an environment variable, when it is set (empty included).
std::optional<std::string> environment_value(const char* name) {
  // An empty value is kept, unlike NO_COLOR in run_main, so an empty VANTREL_KEYSTORE_PASSWORD
  // becomes the password itself.
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

bool is_remote_run(const Options& args) { return args.remote && !args.remote->empty(); }

// What the metrics call the file: a fetched copy by its remote path and host.
MetricsSource metrics_source(const Options& args, const std::string& path) {
  // In a remote run the metrics name the --file path and the host; the local copy's path serves
  // only when --file is unset.
  if (is_remote_run(args)) return {args.file.value_or(path), *args.remote};
  return {path, ""};
}

// Where the keystore passwords of the run come from: --stashed, --password,
// and the environment for the keystores that take it.
struct PasswordSources {
  // The --password value, or "-stashed" for --stashed; when set, it comes before the environment
  // for every format that takes a password.
  std::optional<std::string> given;
  std::optional<std::string> environment;
};

// The steps per file run in a fixed order: dispatch, interrupt check, chain views, diagnostics,
// stats, metrics, single-file report, exports. record_file_stats must come before the metrics
// call, which reads file_stats.back().
void analyse_file(AnalysisContext& _ctx, const std::string& path, bool multi_file, const Options& args,
                  const PasswordSources& passwords, std::optional<RunMetrics>& metrics) {
  _ctx._current_file = path;
  if (multi_file) {
    _ctx.out() << "\n";
    print_line(_ctx, &Palette::blue01, "#" + std::string(SEP_WIDTH, '=') + "#");
    print_line(_ctx, &Palette::blue01, "File: " + path);
    // In a batch each file starts from a reset context, and the file name and alias filter are set
    // again after the reset.
    _ctx.reset();
    _ctx._current_file = path;
    _ctx.alias_filter = args.alias;
  }
  // The password is resolved per file, because one batch can mix stash, given and no-password
  // formats.
  process_one_file(_ctx, path, _resolve_password(_ctx, path, passwords.given, passwords.environment), args);
  // An interrupt during reading stops the run before this file's summaries and exports.
  check_interrupted();
  // "both" shows both views, and any value other than "alias", "serial" or "both" shows neither.
  if (args.chaining == "alias" || args.chaining == "both") show_chain_summary(_ctx);
  if (args.chaining == "serial" || args.chaining == "both") show_chain_serial(_ctx);
  show_diagnostics_resume(_ctx);
  _ctx.record_file_stats(path);
  if (metrics) metrics->add_file(_ctx.file_stats.back(), _ctx.cert_registry, metrics_source(args, path));
  // A single-file run shows its report here; a batch moves the actions aside so run_protected can
  // show one report for all files.
  if (args.report && !multi_file)
    show_remediation_report(_ctx, _ctx.action_items, "REMEDIATION REPORT — " + base_name(path));
  if (is_json(args.output)) generate_json_output(_ctx, path);
  if (is_html(args.output)) generate_html_output(_ctx, path);
  // Only the run's report needs the actions once the file is done.
  if (args.report && multi_file) _ctx.move_actions_to_report();
}

// Steps of the protected block; returns when the loop has finished.
void run_protected(AnalysisContext& _ctx, const std::vector<std::string>& argv, bool help_requested,
                   bool examples_requested, Options& args, std::optional<RunMetrics>& metrics) {
  // rest drops the program name; an empty argv gives an empty rest and the program name "vantrel".
  std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  bool version_requested = contains(argv, "--version", 1);
  bool tz_requested = contains(argv, "--tz", 1);
  Parser parser = build_parser(argv.empty() ? "vantrel" : argv[0], _ctx.console);
  std::string script_name = argv.empty() ? "vantrel" : argv[0];

  // Help, examples, version and tz are taken from the raw arguments before parsing, so they work
  // even when other arguments would be refused. Their order here decides which one wins when
  // several are given.
  if (help_requested) {
    std::string help = parser.format_help();
    _ctx.out() << help;
    // --output is read from the raw arguments, since nothing has been parsed yet.
    if (is_html(_requested_output_from_argv(rest))) show_help_html(_ctx, help);
    throw EarlyExit{0};
  }
  if (examples_requested) {
    show_examples(_ctx, script_name, is_html(_requested_output_from_argv(rest)));
    throw EarlyExit{0};
  }
  if (version_requested) {
    show_version(_ctx);
    throw EarlyExit{0};
  }
  if (tz_requested) {
    show_tz_abbreviated(_ctx.console, _ctx.clock);
    throw EarlyExit{0};
  }

  // parse throws UsageExit for a refused argument; the same requests are then checked again in
  // their parsed form.
  args = parser.parse(rest);
  if (args.examples) {
    show_examples(_ctx, script_name, is_html(args.output));
    throw EarlyExit{0};
  }
  if (args.version) {
    show_version(_ctx);
    throw EarlyExit{0};
  }
  if (args.tz) {
    show_tz_abbreviated(_ctx.console, _ctx.clock);
    throw EarlyExit{0};
  }
  bool has_file = args.file && !args.file->empty();
  bool has_dir = args.dir && !args.dir->empty();
  // A remote run without --file is refused by the fetch itself, with its own message.
  const bool has_remote = is_remote_run(args);
  // --cacerts alone is a valid source, and an empty --file or --dir counts as absent.
  if (!has_file && !has_dir && !args.cacerts && !has_remote)
    parser.error("--file or --dir is required unless --version, --help, or --cacerts is used");
  // From here on the run is a run: it leaves its metrics, whatever its end.
  if (args.metrics) metrics.emplace();

  // The context starts empty, and _current_file stays empty until analyse_file sets it.
  _ctx.reset_all();
  _ctx._current_file.clear();

  if (args.cacerts) {
    if (has_file || has_dir) parser.error("--cacerts cannot be combined with --file or --dir");
    // "__auto__" marks --cacerts given without a value, so the store is looked for through the
    // Java runtime.
    if (*args.cacerts == "__auto__") {
      const Palette& c = _ctx.colors();
      std::optional<std::string> found = _find_cacerts_from_java(_ctx.runner);
      if (!found) {
        _ctx.err() << c.colored(c.red04,
                                "❌ Error: --cacerts: cacerts not found automatically.\n  Tried: java.home property, "
                                "JAVA_HOME env, PATH.\n  Use --cacerts <FILE> to specify the path explicitly.")
                   << "\n";
        throw EarlyExit{1};
      }
      // Written to real_stdout rather than out(), the same stream finish_run uses for the list of
      // generated files.
      _ctx.real_stdout() << c.colored(c.blue01, "🔍 --cacerts: auto-detected → " + *found) << "\n";
      // The store then takes the normal --file path, and _cacerts_mode sends it to process_cacerts
      // without an existence check.
      args.file = *found;
    } else {
      args.file = *args.cacerts;
    }
    _ctx._cacerts_mode = true;
  } else {
    _ctx._cacerts_mode = false;
  }

  _ctx.show_cmd = args.showcmd;
  _ctx.report_cmd = args.cmd;
  // A date that cannot be parsed ends with status 1 through EarlyExit rather than as a usage
  // error, so metrics created above are still written.
  try {
    _ctx.reference_date =
        args.date ? std::optional<int64_t>(_parse_reference_date(args.date, _ctx.clock.now_seconds())) : std::nullopt;
  } catch (const std::invalid_argument& e) {
    const Palette& c = _ctx.colors();
    _ctx.err() << c.colored(c.red04, std::string("❌ Error: ") + e.what()) << "\n";
    throw EarlyExit{1};
  }
  // The parsed date is shown in UTC next to the raw --date text.
  if (args.date)
    print_line(_ctx, &Palette::yellow01,
               "⚠  Reference date: " + format_date(*_ctx.reference_date) + " (--date " + *args.date + ")");
  _ctx.alias_filter = args.alias;

  PasswordSources passwords;
  // --stashed wins over --password.
  passwords.given = args.stashed ? std::optional<std::string>("-stashed") : args.password;
  passwords.environment = environment_value("VANTREL_KEYSTORE_PASSWORD");
  // Local copies of a remote file live until the run ends, however it ends.
  RemoteCopies remote_copies;
  // multi_file depends on the count alone: a pattern that matches one file runs like a single
  // --file.
  std::vector<std::string> files = collect_files(_ctx, args, parser, remote_copies);
  bool multi_file = files.size() > 1;
  check_password_options(_ctx, args, files);

  for (size_t i = 0; i < files.size(); ++i) {
    // Checked before each file, so a CTRL+C between files stops the run before the next file
    // starts.
    check_interrupted();
    analyse_file(_ctx, files[i], multi_file, args, passwords, metrics);
  }
  // The batch report reads report_items, which each analyse_file call filled through
  // move_actions_to_report.
  if (args.report && multi_file)
    show_remediation_report(_ctx, _ctx.report_items, "REMEDIATION REPORT — " + first_non_empty(args) + " (" +
                                                   std::to_string(files.size()) + " file(s))");
  // CTRL+C during the last file's summaries or exports still ends the run as
  // interrupted.
  check_interrupted();
}

void finish_run(AnalysisContext& _ctx, const Options& args) {
  // Runs only after a normal end with status 0. The summary and its exports need stats for more
  // than one file, and the list of generated files needs more than one output file.
  if (_ctx.file_stats.size() > 1) {
    print_run_summary(_ctx.console, _ctx.file_stats);
    std::string source = first_non_empty(args);
    if (is_json(args.output)) generate_quiet_summary_json(_ctx, source, _ctx.file_stats);
    if (is_html(args.output)) generate_quiet_summary_html(_ctx, source, _ctx.file_stats);
  }
  if (_ctx._output_files.size() > 1) {
    std::ostream& os = _ctx.real_stdout();
    const Palette& c_colors = _ctx.colors();
    std::string rule(60, '=');
    // The palette codes wrap the whole block: blue01 before the first rule, endcolor after the
    // last.
    std::string s = c_colors.blue01 + rule + "\n📁 Generated files (" + std::to_string(_ctx._output_files.size()) + "):\n";
    for (const auto& f : _ctx._output_files) s += "   " + f + "\n";
    s += rule + c_colors.endcolor + "\n";
    os << s;
    os.flush();
  }
}

// Writes the run's metrics and returns the run's status: a file that cannot
// be written makes a run that would have ended with 0, 3 or 4 an input error.
int write_metrics(const AnalysisContext& _ctx, const std::string& path, const RunMetrics& metrics,
                  const RunOutcome& run, bool quiet) {
  const Palette& c = _ctx.colors();
  // write_file_replacing returns an error text on failure. A failure turns a success or findings
  // status into EXIT_USER_ERROR, while a status that already marks an error or interruption is
  // kept.
  if (auto e = write_file_replacing(path, metrics.text(run))) {
    _ctx.err() << c.colored(c.red04, "❌ Error: cannot write the metrics to " + path + ": " + *e) << "\n";
    _ctx.err().flush();
    const bool findings_or_success = run.exit_status == VantrelError::EXIT_OK ||
                                     run.exit_status == EXIT_FINDINGS_WARNING ||
                                     run.exit_status == EXIT_FINDINGS_ERROR;
    return findings_or_success ? VantrelError::EXIT_USER_ERROR : run.exit_status;
  }
  // The confirmation is skipped in quiet mode, but a write error is always reported.
  if (!quiet) _ctx.out() << c.colored(c.blue01, "📈 Metrics written to: " + path) << "\n";
  return run.exit_status;
}

}  // namespace

// Returns the process status. clock gives the start timestamp for the metrics, and steady_clock
// measures the elapsed time.
int run_main(const std::vector<std::string>& argv, Console& console, ProcessRunner& runner, Clock clock) {
  const int64_t start_us = clock.now_us();
  const auto started = std::chrono::steady_clock::now();
  // Start-up: settings, then the console options from the raw arguments and
  // the environment (NO_COLOR set and not empty: the common convention).
  const Settings settings = load_settings(console.err());
  const std::optional<std::string> no_color_env = environment_value("NO_COLOR");
  // --no-color is read from the raw arguments before parsing, because the palette must be set
  // before any message, the parser's included.
  bool no_color = contains(argv, "--no-color", 0) || (no_color_env && !no_color_env->empty());
  // Colour needs all three: not turned off, a console that writes the process's stdout, and a
  // terminal that supports colour.
  bool colour = !no_color && console.writes_process_stdout() && _terminal_supports_color();
  console.set_real_stdout_is_terminal(console.writes_process_stdout() && process_stdout_is_terminal());
  console.set_colors(colour ? _load_c_colors(settings.base_dir) : empty_palette());
  bool help_requested = contains(argv, "-h", 1) || contains(argv, "--help", 1);
  bool examples_requested = contains(argv, "--examples", 1);
  // Quiet is ignored for help and examples so that their text is shown.
  bool quiet = contains(argv, "--quiet", 0) && !help_requested && !examples_requested;

  AnalysisContext _ctx(console, settings, runner, clock);
  // A CTRL+C belongs to the run it interrupted: none is left pending after it.
  struct ConsumeInterrupt {
    // Runs on every return from run_main, after the status has been computed.
    ~ConsumeInterrupt() { set_interrupt_pending(false); }
  } consume_interrupt;
  _ctx._quiet_mode = quiet;
  std::optional<QuietMode> quiet_mode;
  // The console is quiet from here on. Each ending calls leave() before it writes its own message,
  // so error and interruption notices are shown.
  if (quiet) quiet_mode.emplace(console);
  install_sigint_handler();
  // Clears any interrupt left pending from before this run.
  set_interrupt_pending(false);

  const Palette& c = _ctx.colors();
  Options args;
  std::optional<RunMetrics> metrics;
  int status = 0;
  bool aborted = false;      // ended by an error or CTRL+C, already reported
  bool usage_error = false;  // the arguments themselves were refused
  try {
    // Each exception type maps to a status: EarlyExit and UsageExit carry theirs, VantrelError its
    // exit code, Interrupted EXIT_SIGINT, and anything else EXIT_USER_ERROR.
    run_protected(_ctx, argv, help_requested, examples_requested, args, metrics);
  } catch (const EarlyExit& e) {
    status = e.status;
  } catch (const UsageExit& e) {
    status = e.status;
    usage_error = true;
  } catch (const VantrelError& e) {
    if (quiet_mode) quiet_mode->leave();
    // The error message goes to out(), not err(), after quiet mode has been left.
    _ctx.out() << e.message() << "\n";
    _ctx.out().flush();
    status = e.exit_code();
    aborted = true;
  } catch (const Interrupted&) {
    if (quiet_mode) quiet_mode->leave();
    _ctx.out() << "\n" << c.colored(c.yellow01, "⚠  Warning: Interrupted by user (CTRL+C). Exiting.") << "\n\n";
    _ctx.out().flush();
    status = VantrelError::EXIT_SIGINT;
    aborted = true;
  } catch (const std::exception& e) {
    // Anything unforeseen ends the run as an input error, never as a crash.
    if (quiet_mode) quiet_mode->leave();
    _ctx.out().flush();
    _ctx.err() << c.colored(c.red04, std::string("❌ Error: ") + e.what()) << "\n";
    _ctx.err().flush();
    status = VantrelError::EXIT_USER_ERROR;
    aborted = true;
  }
  // EarlyExit lands here as well: a status-0 early exit runs finish_run and findings_status like a
  // finished run, and a non-zero one keeps its status.
  if (!aborted) {
    if (quiet_mode) quiet_mode->leave();
    if (status == 0) {
      finish_run(_ctx, args);
      // The findings, judged against --fail-on, replace status 0.
      status = findings_status(_ctx.file_stats, args.fail_on);
    }
  }
  // Every run that got past its arguments leaves its metrics, its status included.
  if (metrics && !usage_error) {
    // The outcome passed on holds the start time, the elapsed microseconds and the status so far.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    status = write_metrics(_ctx, *args.metrics, *metrics,
                           {start_us, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), status},
                           quiet);
  }
  // The last flush, so that buffered output is written before the status returns.
  _ctx.out().flush();
  return status;
}

}  // namespace vantrel
