// The command line: option table, parser, usage/help texts, examples text and
// the two small utilities behind --output pre-scanning and --tz.
//
// The parser follows the classic conventions users of script-style tools
// expect: long options may be shortened to any unambiguous prefix, values come
// as "--opt value" or "--opt=value", a value may not look like an option
// (except a negative number), the last occurrence wins, and every error is
// reported as "usage ... / prog: error: message" with status 2.
#include "app/run/cli.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <sstream>

#include "app/core/clock.h"
#include "app/core/config.h"
#include "app/core/console.h"
#include "app/formats/format_table.h"

namespace vantrel {

namespace {

constexpr size_t kTextWidth = 78;  // usage and help are laid out for 80 columns
// Help text starts at this column; an option head of up to 20 columns (this minus 4) shares its
// first line with the help, and a longer head goes on a line of its own.
constexpr size_t kHelpColumn = 24;

// Flag takes no value, One takes exactly one, Optional takes zero or one, and Many takes one or
// more; parse reports an error when a One or Many option gets none.
enum class Arity { Flag, One, Optional, Many };
// Lower lowercases each value before the choices check, so "BOTH" passes as "both". Int converts
// the value through to_int and hands the number to the store function as its third argument.
enum class Conv { None, Lower, Int };
// Picks the help block that lists the option; usage lists every visible option whatever its
// section.
enum class Section { Main, Remote };

struct OptSpec {
  std::vector<std::string> strings;  // "-h", "--help"
  Arity arity = Arity::Flag;
  std::string metavar;
  Conv conv = Conv::None;
  std::vector<std::string> choices;
  Section section = Section::Main;
  int exclusive = 0;  // options sharing a non-zero id exclude each other
  // A hidden option is still parsed and stored, but format_usage and format_section leave it out.
  bool hidden = false;
  // When parse meets this option, it prints the help and throws UsageExit{0} before storing
  // anything.
  bool is_help = false;
  std::string help;
  // Stores the converted values (empty for flags and a bare --cacerts).
  std::function<void(Options&, const std::vector<std::string>&, int)> store;
};

// Stored when an Optional option comes without a value, as a bare --cacerts does, so the field is
// set and still tells "no value given" apart from a path.
const std::string kAuto = "__auto__";

// Only the first value is used; an empty vector yields kAuto.
std::string str_value(const std::vector<std::string>& v) { return v.empty() ? kAuto : v.front(); }

// The order of entries is the order of usage and help output. Members of one exclusive group must
// sit next to each other, because format_usage renders a run of equal non-zero ids as one
// bracketed item.
std::vector<OptSpec> option_table() {
  using V = const std::vector<std::string>&;
  // Each builder returns a store function that writes one Options member through a pointer to
  // member, ignoring the parts of the input it does not need.
  auto flag = [](bool Options::*field) {
    return [field](Options& o, V, int) { o.*field = true; };
  };
  auto text = [](std::optional<std::string> Options::*field) {
    return [field](Options& o, V v, int) { o.*field = str_value(v); };
  };
  // Uses only the int that parse converted (Conv::Int) and ignores the text.
  auto number = [](int Options::*field) {
    return [field](Options& o, V, int n) { o.*field = n; };
  };
  // Builds a spec with a single option string; conv, choices, exclusive and hidden are set
  // afterwards through t.back().
  auto opt = [](std::string name, Arity arity, std::string metavar, std::string help, auto store) {
    OptSpec s;
    s.strings = {std::move(name)};
    s.arity = arity;
    s.metavar = std::move(metavar);
    s.help = std::move(help);
    s.store = store;
    return s;
  };

  std::vector<OptSpec> t;
  // The only entry with two strings: usage shows "-h" (front), and help shows "-h, --help" because
  // invocation joins all strings of a flag.
  OptSpec help;
  help.strings = {"-h", "--help"};
  help.is_help = true;
  help.help = "show this help message and exit";
  // Never reached in practice, since parse throws UsageExit{0} for the help option before calling
  // store.
  help.store = [](Options&, V, int) {};
  t.push_back(help);

  t.push_back(opt("--version", Arity::Flag, "", "Show version information", flag(&Options::version)));
  t.push_back(opt("--examples", Arity::Flag, "", "Show usage examples", flag(&Options::examples)));
  t.push_back(opt("--file", Arity::One, "FILE",
                  "Path to a certificate file to process. Supports wildcards: *.kdb, ca_*.cer, **/*.pem "
                  "(recursive). Examples: --file key.kdb  |  --file 'certs/*.cer'  |  --file '**/*.kdb'",
                  text(&Options::file)));
  // Group 1 is --file and --dir; group_owner in parse has three slots, so ids 1 and 2 are the only
  // ones usable.
  t.back().exclusive = 1;
  t.push_back(opt("--dir", Arity::One, "DIR",
                  "Path to a directory — all recognized certificate files are processed recursively "
                  "(including subdirectories)",
                  text(&Options::dir)));
  t.back().exclusive = 1;
  t.push_back(opt("--password", Arity::One, "PASSWORD",
                  "Password for encrypted certificate file. Without it, keystores read with keytool use the "
                  "environment variable VANTREL_KEYSTORE_PASSWORD when it is set, else the default keystore "
                  "password setting.",
                  text(&Options::password)));
  // Group 2 makes --password and --stashed exclude each other.
  t.back().exclusive = 2;
  t.push_back(opt("--stashed", Arity::Flag, "", "Use stashed password instead of providing one",
                  flag(&Options::stashed)));
  t.back().exclusive = 2;
  // front() is always present here: a One option reaches store only with exactly one value.
  t.push_back(opt("--chaining", Arity::One, "MODE",
                  "Chaining summary display mode: alias (default), serial, both",
                  [](Options& o, V v, int) { o.chaining = v.front(); }));
  t.back().conv = Conv::Lower;
  t.back().choices = {"alias", "serial", "both"};
  t.push_back(opt("--alias", Arity::One, "PATTERN",
                  "Filter: only display certificates whose alias, CN, subject or issuer contains PATTERN "
                  "(case-insensitive). Chaining summary shows all certificates linked to the matches.",
                  text(&Options::alias)));
  // Help text filled in when the help is formatted: it shows a setting.
  t.push_back(opt("--cacerts", Arity::Optional, "FILE", "", text(&Options::cacerts)));
  // The store replaces the whole list, so a second --ext discards the values of the first instead
  // of adding to them.
  t.push_back(opt("--ext", Arity::Many, "EXT",
                  "Filter files by extension (--dir only). Accepts individual extensions (" +
                      ext_alias_listing("keystore") + ") and/or aliases: 'keystore' (" +
                      ext_alias_listing("keystore") + ") or 'certificate' (" + ext_alias_listing("certificate") +
                      ") or 'request' (" + ext_alias_listing("request") +
                      "). Multiple values allowed: --ext keystore csr pem",
                  [](Options& o, V v, int) { o.ext = v; }));
  t.push_back(opt("--output", Arity::One, "FORMAT",
                  "Export analysis results to a file: json (machine-readable), html (browser report), or "
                  "both (json + html). Output filename is derived from the input filename with the "
                  "appropriate extension. --output json | --output html | --output both",
                  text(&Options::output)));
  // Lowered before the choices check, so "--output JSON" is accepted and stored as "json".
  t.back().conv = Conv::Lower;
  t.back().choices = {"json", "html", "both"};
  t.push_back(opt("--report", Arity::Flag, "",
                  "Print a prioritised remediation report at the end of the analysis. P1=CRITICAL "
                  "(blocking), P2=WARNING (to plan), P3=INFO (to verify). With --dir, the report is global "
                  "across all files scanned.",
                  flag(&Options::report)));
  t.push_back(opt("--cmd", Arity::Flag, "",
                  "In the remediation report (--report), append the keytool or runmqakm CSR renewal command "
                  "matching the certificate's original DN attributes. Requires --report to be active.",
                  flag(&Options::cmd)));

  // Index of the first remote option; the loop after the last remote entry moves exactly this run
  // into Section::Remote.
  const size_t remote_begin = t.size();
  t.push_back(opt("--remote", Arity::One, "HOST",
                  "Hostname or IP of the remote server. The file is fetched via SFTP, analysed locally, "
                  "outputs (JSON/HTML) are saved locally.",
                  text(&Options::remote)));
  t.push_back(opt("--remote-port", Arity::One, "PORT", "SSH port on the remote server (default: 22)",
                  number(&Options::remote_port)));
  // The text goes through to_int, which accepts forms such as " 2_222 ", and the resulting int is
  // what the store receives.
  t.back().conv = Conv::Int;
  t.push_back(opt("--remote-user", Arity::One, "USER", "SSH username for the remote server",
                  text(&Options::remote_user)));
  t.push_back(opt("--remote-key", Arity::One, "KEYFILE",
                  "Path to the SSH private key file (recommended). Example: ~/.ssh/id_rsa  or  "
                  "C:\\Users\\admin\\.ssh\\id_rsa",
                  text(&Options::remote_key)));
  t.push_back(opt("--remote-pass", Arity::One, "PASSWORD",
                  "SSH password for the remote server. Using --remote-key is strongly recommended instead. "
                  "Without this option the password is taken from the environment variable "
                  "VANTREL_REMOTE_PASSWORD, which other local users cannot read.",
                  text(&Options::remote_pass)));
  t.push_back(opt("--remote-timeout", Arity::One, "SECONDS",
                  "SSH connection timeout in seconds (default: 30). Increase for slow or distant servers.",
                  number(&Options::remote_timeout)));
  t.back().conv = Conv::Int;
  t.push_back(opt("--trust-new-host", Arity::Flag, "",
                  "Accept an unknown SSH host key for this run only; it is not written to known_hosts, "
                  "so later runs refuse the host again until its key is added there. A host whose key "
                  "changed is always refused.",
                  flag(&Options::trust_new_host)));
  // Only the entries pushed since remote_begin are moved; the options after this line stay in
  // Section::Main.
  for (size_t i = remote_begin; i < t.size(); ++i) t[i].section = Section::Remote;

  t.push_back(opt("--no-color", Arity::Flag, "",
                  "Disable all ANSI colour output (useful for terminals that do not support colours, or "
                  "when redirecting output to a file). The environment variable NO_COLOR, set and not "
                  "empty, does the same.",
                  flag(&Options::no_color)));
  t.push_back(opt("--quiet", Arity::Flag, "",
                  "Suppress all console output. Only JSON/HTML files are produced. Useful when --output "
                  "json or --output html is active and console output is not needed. Errors and warnings "
                  "are still written to the output files.",
                  flag(&Options::quiet)));
  t.push_back(opt("--date", Arity::One, "DATE",
                  "Override the reference date used for expiry calculations. Accepts: YYYY-MM-DD (fixed "
                  "date) or +N / -N (days offset from today). Examples: --date 2026-12-31  |  --date +180  "
                  "|  --date -30",
                  text(&Options::date)));
  // The store maps "warning" to FailOn::Warning and every other value to FailOn::Error; the
  // choices limit the input to these two words.
  t.push_back(opt("--fail-on", Arity::One, "LEVEL",
                  "Exit status for monitoring: after a complete run, end with status 4 when any file has an "
                  "error or could not be read, else with status 3 when LEVEL is warning and any file has a "
                  "warning; otherwise the usual status. Statuses 1, 2, 127 and 130 keep their meaning and "
                  "win over 3 and 4. --fail-on warning | --fail-on error",
                  [](Options& o, V v, int) { o.fail_on = v.front() == "warning" ? FailOn::Warning : FailOn::Error; }));
  t.back().conv = Conv::Lower;
  t.back().choices = {"warning", "error"};
  t.push_back(opt("--metrics", Arity::One, "FILE",
                  "Write the run's results (each certificate, signing request and file, and the run itself) "
                  "to FILE in the Prometheus text exposition format, for node_exporter's textfile collector "
                  "(name it *.prom in the directory given to --collector.textfile.directory). The file is "
                  "written under a temporary name in the same directory and renamed, so a reader never sees "
                  "half of it.",
                  text(&Options::metrics)));
  // Empty help and hidden: --tz and --showcmd are accepted on the command line but appear in
  // neither usage nor help.
  t.push_back(opt("--tz", Arity::Flag, "", "", flag(&Options::tz)));
  t.back().hidden = true;
  t.push_back(opt("--showcmd", Arity::Flag, "", "", flag(&Options::showcmd)));
  t.back().hidden = true;
  return t;
}

// The table is built once, on first use, as a function-local static, and every later call returns
// the same vector.
const std::vector<OptSpec>& options() {
  static const std::vector<OptSpec> table = option_table();
  return table;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) r += (i ? sep : "") + items[i];
  return r;
}

// Name used in error messages: all option strings joined by "/".
std::string action_name(const OptSpec& s) { return join(s.strings, "/"); }

// Quoted like a script-language literal: 'x', or "x" when x holds a single quote.
std::string quoted(const std::string& s) {
  // Double quotes are chosen only when the text holds a single quote and no double quote: "Let's"
  // prints as "Let's" in double quotes, while a'b"c keeps single quotes and escapes the inner one.
  const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
  const char q = dq ? '"' : '\'';
  std::string r(1, q);
  // Iterating unsigned bytes keeps UTF-8 bytes above 0x7f unchanged, while control bytes below
  // 0x20 and 0x7f are escaped.
  for (unsigned char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == static_cast<unsigned char>(q)) r += std::string("\\") + q;
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else if (c == '\t') r += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      // Eight bytes hold the longest escape, "\x7f", plus the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      r += buf;
    } else r += static_cast<char>(c);
  }
  return r + q;
}

// Display width in columns: UTF-8 code points.
size_t width_of(const std::string& s) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the three-byte dash in
  // the --dir help counts as one column.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Examples: "-30" and "-1.5" and "-.5" are negative numbers; "-5.", "-", "-a" and "-1e3" are not.
// This lets "--date -30" take -30 as its value.
bool is_negative_number(const std::string& s) {
  // -N or -N.N or -.N
  if (s.size() < 2 || s[0] != '-') return false;
  size_t i = 1, digits_before = 0, digits_after = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits_before;
  // Digits only, such as "-30": true when at least one digit followed the sign.
  if (i == s.size()) return digits_before > 0;
  if (s[i] != '.') return false;
  ++i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits_after;
  // After the dot at least one digit is needed and nothing else may follow, so "-5." is rejected.
  return i == s.size() && digits_after > 0;
}

// Integer text as the classic int() conversion accepts it: surrounding blanks,
// an optional sign, digits with single underscores between them.
std::optional<int> to_int(const std::string& raw) {
  // Examples: " 1_000 " gives 1000, "+7" gives 7; "1__0", "_1", "1_", "+" and "" give nullopt.
  size_t b = 0, e = raw.size();
  while (b < e && std::isspace(static_cast<unsigned char>(raw[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(raw[e - 1]))) --e;
  std::string s = raw.substr(b, e - b);
  bool neg = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // A lone sign, or text that was only blanks, has no digits and is rejected.
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  bool prev_digit = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + (s[i] - '0');
      // Stopping at INT_MAX + 1 keeps the long long from overflowing on very long digit strings,
      // while still letting "-2147483648" through to the final range check.
      if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
      prev_digit = true;
    } else if (s[i] == '_' && prev_digit && i + 1 < s.size()) {
      prev_digit = false;
    } else {
      return std::nullopt;
    }
  }
  // Catches text whose last accepted character was not a digit.
  if (!prev_digit) return std::nullopt;
  if (neg) v = -v;
  // With the sign applied, "2147483648" is out of range and rejected, while "-2147483648" fits
  // INT_MIN and is returned.
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

// One argument read as an option: which one (nullopt = unknown), the option
// string matched and the text after "=" when given.
struct OptionArg {
  // nullopt marks an argument that looks like an option but matches none; parse collects it for
  // the "unrecognized arguments" error.
  std::optional<size_t> index;
  std::string option_string;
  std::optional<std::string> explicit_value;
};

// Returns nullopt when the argument is a plain value.
std::optional<OptionArg> classify(const std::string& arg, const Parser& parser) {
  // Steps, in order: an exact option string; a lone "-" as a value; "--name=value" with an exact
  // name; a long prefix or short form; then ambiguity, negative numbers and arguments with spaces.
  const auto& t = options();
  if (arg.empty() || arg[0] != '-') return std::nullopt;
  // An exact match wins even when the argument is also a prefix of longer options; "--remote" is
  // not ambiguous with "--remote-port".
  for (size_t i = 0; i < t.size(); ++i)
    for (const auto& s : t[i].strings)
      if (s == arg) return OptionArg{i, arg, std::nullopt};
  // A lone "-" is treated as a value.
  if (arg.size() == 1) return std::nullopt;
  // Checking the exact name before "=" keeps "--file=x" from being read as a prefix.
  if (auto eq = arg.find('='); eq != std::string::npos) {
    const std::string name = arg.substr(0, eq);
    for (size_t i = 0; i < t.size(); ++i)
      for (const auto& s : t[i].strings)
        if (s == name) return OptionArg{i, name, arg.substr(eq + 1)};
  }

  std::vector<OptionArg> found;
  // Long prefix matching: "--rep" matches only --report, while "--remote-p" matches both
  // --remote-port and --remote-pass and is reported as ambiguous.
  if (arg[1] == '-') {
    // Long option abbreviated to a prefix, possibly with "=value".
    const auto eq = arg.find('=');
    // Without "=", eq is npos and substr keeps the whole argument as the prefix.
    const std::string prefix = arg.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = arg.substr(eq + 1);
    for (size_t i = 0; i < t.size(); ++i)
      for (const auto& s : t[i].strings)
        if (s.compare(0, prefix.size(), prefix) == 0) found.push_back({i, s, value});
  } else {
    // Short option with its value attached ("-hx").
    const std::string short_name = arg.substr(0, 2);
    // "-hx" matches the short string "-h" with "x" as its attached value, which parse then rejects
    // for a flag; an argument that starts another option string matches it with no value.
    for (size_t i = 0; i < t.size(); ++i)
      for (const auto& s : t[i].strings)
        if (s == short_name) found.push_back({i, s, arg.substr(2)});
        else if (s.compare(0, arg.size(), arg) == 0) found.push_back({i, s, std::nullopt});
  }
  if (found.size() > 1) {
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.option_string);
    // error throws UsageExit{2}, so a second match never falls through to the code below.
    parser.error("ambiguous option: " + arg + " could match " + join(names, ", "));
  }
  if (found.size() == 1) return found.front();
  // Reached only when nothing matched, so a number such as "-30" is a value and not an unknown
  // option.
  if (is_negative_number(arg)) return std::nullopt;
  // An argument containing a space, such as "-my pattern", is read as a value.
  if (arg.find(' ') != std::string::npos) return std::nullopt;
  return OptionArg{std::nullopt, arg, std::nullopt};
}

std::string invocation(const OptSpec& s) {
  // Help heads: a flag lists all its strings ("-h, --help"); a value option shows its last string
  // and metavar, for example "--ext EXT [EXT ...]".
  if (s.arity == Arity::Flag) return join(s.strings, ", ");
  const std::string& name = s.strings.back();
  switch (s.arity) {
    case Arity::One: return name + " " + s.metavar;
    case Arity::Optional: return name + " [" + s.metavar + "]";
    case Arity::Many: return name + " " + s.metavar + " [" + s.metavar + " ...]";
    // Not reached, as Flag returns earlier.
    default: return name;
  }
}

// Usage form of one option: the short string when there is one.
std::string usage_item(const OptSpec& s) {
  // Usage uses the first string, so the help option appears as "[-h]".
  const std::string& name = s.strings.front();
  switch (s.arity) {
    case Arity::Flag: return name;
    case Arity::One: return name + " " + s.metavar;
    case Arity::Optional: return name + " [" + s.metavar + "]";
    case Arity::Many: return name + " " + s.metavar + " [" + s.metavar + " ...]";
  }
  return name;
}

// Greedy word wrap that keeps the spacing inside a line as written; "\n"
// forces a line break.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  // Each "\n"-separated paragraph is wrapped on its own, and continuation lines keep that
  // paragraph's leading spaces. Widths are measured in code points. A word longer than width is
  // still placed on its own line. Empty text gives one empty line, so callers can take front().
  std::vector<std::string> lines;
  size_t start = 0;
  // The "<=" also processes the empty paragraph after a trailing "\n", which adds an empty line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string para = text.substr(start, nl - start);
    // Keep the paragraph's own leading indentation.
    size_t p = 0;
    while (p < para.size() && para[p] == ' ') ++p;
    const std::string indent = para.substr(0, p);
    std::string line = indent;
    bool has_word = false;
    while (p < para.size()) {
      size_t ws = p;
      while (ws < para.size() && para[ws] == ' ') ++ws;
      size_t we = para.find(' ', ws);
      if (we == std::string::npos) we = para.size();
      // Only trailing spaces remain, and they are dropped.
      if (ws == para.size()) break;
      const std::string gap = para.substr(p, ws - p);
      const std::string word = para.substr(ws, we - ws);
      if (!has_word) {
        line += word;
        has_word = true;
      } else if (width_of(line) + width_of(gap) + width_of(word) <= width) {
        line += gap + word;
      } else {
        lines.push_back(line);
        line = indent + word;
      }
      p = we;
    }
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// The example lines start with two spaces, and wrap keeps that indent on any continuation.
std::string cacerts_help() {
  return "Analyse the Java cacerts truststore. Without a value: auto-detects cacerts from the active JDK "
         "(java.home property, JAVA_HOME env, or PATH). With a value: path to any JKS truststore regardless "
         "of filename. Default password: the default keystore password setting "
         "(DEFAULT_KEYSTORE_PASSWORD in the properties file; never printed) (override with --password).\n"
         "Examples:\n"
         "  --cacerts  (auto-detect from the active JDK)\n"
         "  --cacerts /etc/pki/java/cacerts\n"
         "  --cacerts /usr/lib/jvm/jdk-17/lib/security/cacerts";
}

std::string format_section(const std::string& title, Section section) {
  std::string r = title + ":\n";
  // Example: "--file FILE" is 11 columns, so the help follows 11 spaces later at column 24;
  // "--remote-timeout SECONDS" is 24 columns, over 20, so its help starts on the next line.
  const size_t action_width = kHelpColumn - 4;
  for (const auto& s : options()) {
    if (s.hidden || s.section != section) continue;
    const std::string head = invocation(s);
    // The help is wrapped to 54 columns (78 - 24). The --cacerts text is supplied here because its
    // table entry has none.
    const auto help_lines = wrap(s.strings.front() == "--cacerts" ? cacerts_help() : s.help, kTextWidth - kHelpColumn);
    std::string line = "  " + head;
    size_t first = 0;
    if (width_of(head) <= action_width) {
      // The two leading spaces plus the head plus this padding add up to exactly kHelpColumn.
      line += std::string(kHelpColumn - 2 - width_of(head), ' ') + help_lines.front();
      first = 1;
    }
    r += line + "\n";
    for (size_t i = first; i < help_lines.size(); ++i) r += std::string(kHelpColumn, ' ') + help_lines[i] + "\n";
  }
  return r;
}

// Byte-wise, through std::tolower; used for Conv::Lower values and for the --output pre-scan.
std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Parser::Parser(std::string prog, const Console& console) : prog_(std::move(prog)), console_(console) {}

// Two passes. The first classifies every argument, so an ambiguous prefix anywhere is reported
// before any option is stored or help is shown. The second consumes options and their values from
// left to right.
Options Parser::parse(const std::vector<std::string>& args) const {
  const auto& t = options();

  // First pass: every argument is either an option or a value; after "--"
  // everything is a value. Ambiguous prefixes are reported here already.
  std::vector<std::optional<OptionArg>> kinds(args.size());
  // Marks the "--" itself; the arguments after it are left unclassified and so count as values.
  std::vector<bool> is_marker(args.size(), false);
  bool rest_are_values = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (rest_are_values) continue;
    if (args[i] == "--") {
      is_marker[i] = true;
      rest_are_values = true;
      continue;
    }
    // May throw UsageExit{2} on an ambiguous prefix.
    kinds[i] = classify(args[i], *this);
  }
  // An option never consumes an argument that looks like an option: "--file --dir x" fails with
  // "expected one argument" on --file.
  auto is_value = [&](size_t i) { return i < args.size() && !kinds[i] && !is_marker[i]; };

  Options o;
  std::vector<std::string> extras;
  // Indexed by exclusive id (1 or 2); slot 0 stays unused.
  std::vector<std::optional<size_t>> group_owner(3);  // exclusive group id -> member seen
  size_t i = 0;
  while (i < args.size()) {
    // Values no option took, and unknown options, are collected here. They are reported only at
    // the end, so an error from a later option is shown instead of them.
    if (!kinds[i] || !kinds[i]->index) {
      extras.push_back(args[i++]);
      continue;
    }
    const OptionArg& a = *kinds[i];
    const OptSpec& s = t[*a.index];
    const std::string name = action_name(s);
    std::vector<std::string> values;
    // "--opt=value" always gives exactly one value, whatever the arity; "--ext=p12" stops at p12.
    if (a.explicit_value) {
      // For example, "--report=yes" is rejected.
      if (s.arity == Arity::Flag)
        error("argument " + name + ": ignored explicit argument " + quoted(*a.explicit_value));
      values.push_back(*a.explicit_value);
      ++i;
    } else {
      ++i;
      switch (s.arity) {
        case Arity::Flag: break;
        case Arity::One:
          // Also covers a One option given as the last argument.
          if (!is_value(i)) error("argument " + name + ": expected one argument");
          values.push_back(args[i++]);
          break;
        case Arity::Optional:
          // A bare "--cacerts" followed by another option gets no value, and its store writes
          // kAuto.
          if (is_value(i)) values.push_back(args[i++]);
          break;
        case Arity::Many:
          while (is_value(i)) values.push_back(args[i++]);
          if (values.empty()) error("argument " + name + ": expected at least one argument");
          break;
      }
    }

    // For Int options this holds the converted value, and store receives it; it stays 0 for the
    // others.
    int number = 0;
    for (auto& v : values) {
      // Lowering happens in place before the choices check, so the lowered text is what store
      // receives.
      if (s.conv == Conv::Lower) v = lower_ascii(v);
      if (s.conv == Conv::Int) {
        auto n = to_int(v);
        if (!n) error("argument " + name + ": invalid int value: " + quoted(v));
        number = *n;
      }
      // Every value is checked, in the form the conversion above left it.
      if (!s.choices.empty() && std::find(s.choices.begin(), s.choices.end(), v) == s.choices.end()) {
        std::vector<std::string> q;
        for (const auto& c : s.choices) q.push_back(quoted(c));
        error("argument " + name + ": invalid choice: " + quoted(v) + " (choose from " + join(q, ", ") + ")");
      }
    }

    if (s.exclusive) {
      auto& owner = group_owner[s.exclusive];
      // Repeating the same option is allowed, and the last one wins. "--file a --dir b" fails with
      // "argument --dir: not allowed with argument --file".
      if (owner && *owner != *a.index)
        error("argument " + name + ": not allowed with argument " + action_name(t[*owner]));
      owner = *a.index;
    }

    // Options before the help option have already been validated, so "--date --help" fails with
    // "expected one argument" instead of showing help; options after it are not checked.
    if (s.is_help) {
      print_help();
      throw UsageExit{0};
    }
    // Each store assigns its field, so a later occurrence of an option overwrites an earlier one.
    s.store(o, values, number);
  }
  if (!extras.empty()) error("unrecognized arguments: " + join(extras, " "));
  return o;
}

// Every visible option becomes a bracketed item, and a group becomes one item such as "[--file
// FILE | --dir DIR]".
std::string Parser::format_usage() const {
  std::vector<std::string> parts;
  const auto& t = options();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].hidden) continue;
    if (!t[i].exclusive) {
      parts.push_back("[" + usage_item(t[i]) + "]");
      continue;
    }
    // A group's members are adjacent in the table: render them as one item.
    std::vector<std::string> members;
    const int g = t[i].exclusive;
    // Walks past the whole group; the --i that follows undoes the outer loop's ++i so the next
    // option is not skipped.
    for (; i < t.size() && t[i].exclusive == g; ++i) members.push_back(usage_item(t[i]));
    --i;
    parts.push_back("[" + join(members, " | ") + "]");
  }

  const std::string prefix = "usage: ";
  const std::string one_line = prefix + prog_ + " " + join(parts, " ");
  // The usage stays on one line when it fits in 78 columns.
  if (width_of(one_line) <= kTextWidth) return one_line + "\n";

  // Wrapped: options follow the program name, continuation lines aligned
  // under the first option; a long program name gets a line of its own.
  std::vector<std::string> lines;
  std::string indent;
  std::string line;
  // A "usage: prog" of up to 58 columns (3/4 of 78) keeps the first options beside it, with
  // continuation lines indented one past the program name. A longer name goes alone on a line, and
  // the options are indented by the 7 columns of "usage: ".
  if (width_of(prefix + prog_) <= kTextWidth * 3 / 4) {
    indent.assign(width_of(prefix + prog_) + 1, ' ');
    line = prefix + prog_;
  } else {
    lines.push_back(prefix + prog_);
    indent.assign(prefix.size(), ' ');
  }
  for (const auto& p : parts) {
    // Only true for the first item when the program name took its own line.
    if (line.empty()) {
      line = indent + p;
    } else if (width_of(line) + 1 + width_of(p) <= kTextWidth) {
      line += " " + p;
    } else {
      lines.push_back(line);
      line = indent + p;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return join(lines, "\n") + "\n";
}

std::string Parser::format_help() const {
  std::string r = format_usage() + "\n";
  // The title is wrapped like help text, so a long product name breaks at 78 columns.
  for (const auto& l : wrap(_product_name() + " - Certificate Information/Control Tool", kTextWidth)) r += l + "\n";
  r += "\n" + format_section("options", Section::Main);
  r += "\n" + format_section("Remote execution (requires SSH client support: libssh)", Section::Remote);
  return r;
}

void Parser::print_help() const { console_.out() << format_help(); }

// Writes the usage and then "prog: error: message" to the error stream, flushes it, and throws
// UsageExit{2}; it never returns, which the callers above rely on.
void Parser::error(const std::string& message) const {
  console_.err() << format_usage() << prog_ << ": error: " << message << "\n";
  console_.err().flush();
  throw UsageExit{2};
}

Parser build_parser(const std::string& argv0, const Console& console) {
  // Only '/' is split on: "/usr/local/bin/vantrel" becomes "vantrel", while a path with
  // backslashes is kept whole.
  auto pos = argv0.find_last_of('/');
  return Parser(pos == std::string::npos ? argv0 : argv0.substr(pos + 1), console);
}

namespace {

struct Example {
  std::string args;
  std::string comment;  // without the leading "# "; empty for none
};

// Each section prints as a rule and heading, its example lines, then its notes.
struct ExampleSection {
  std::string heading;
  std::vector<Example> lines;
  // Printed as written, after two spaces, so they carry their own "# ".
  std::vector<std::string> notes;  // comment-only lines after the examples
};

// ".p12 .pfx ..." : the members of an --ext alias, as the examples list them.
std::string dotted_listing(const std::string& alias) {
  std::string r;
  // Members are joined by single spaces, in the order ext_alias_members_in_order returns them.
  for (const auto& e : ext_alias_members_in_order(alias)) {
    if (!r.empty()) r += ' ';
    r += e;
  }
  return r;
}

std::vector<ExampleSection> example_sections() {
  // A placeholder: the configured default password is never printed.
  const std::string pw = "KEYSTORE_PASSWORD";
  // Shared by the directory and remote examples, which append "/key.kdb" or options to it.
  const std::string ssl = "/var/mqm/qmgrs/QM1/ssl";
  // Sections print in this order; an example with an empty comment prints the command alone.
  return {
      {"  General options:",
       {{"--help", "Show the full help"},
        {"--version", "Show version information"},
        {"--examples", "Show these usage examples"}},
       {}},
      {"  Single file (--file):",
       {{"--file server.cer", "PEM or DER certificate"},
        {"--file request.csr", "Certificate signing request"},
        {"--file keystore.jks", "JKS keystore"},
        {"--file keystore.p12 --password " + pw, "PKCS#12 keystore"},
        {"--file keystore.pfx --password " + pw, "PKCS#12 keystore (.pfx)"},
        {"--file bundle.p7b", "PKCS#7 bundle"},
        {"--file truststore.jks", "JKS keystore with the default password"},
        {"--file truststore.jks --password " + pw, "JKS keystore with an explicit password"},
        {"--file key.kdb --stashed", "CMS key database, password from key.sth"},
        {"--file key.kdb --password " + pw, "CMS key database, explicit password"},
        {"--file key.kdb --stashed --chaining alias", "chaining summary by alias (default)"},
        {"--file key.kdb --stashed --chaining serial", "chaining summary by serial number"},
        {"--file key.kdb --stashed --chaining both", "both chaining summaries"}},
       {}},
      {"  Directory scan (--dir, recursive):",
       {{"--dir /etc/ssl/certs", "every recognized file, subdirectories included"},
        {"--dir ./certs", ""},
        {"--dir /opt/keystores --password " + pw, "password for the keystores found"},
        {"--dir " + ssl + " --stashed", "key databases with their stash files"},
        {"--dir " + ssl + " --stashed --chaining both", ""}},
       {}},
      {"  Chaining summary options (--chaining alias|serial|both):",
       {{"--file key.kdb --stashed --chaining alias", "by alias (default)"},
        {"--file key.kdb --stashed --chaining serial", "by serial number"},
        {"--file key.kdb --stashed --chaining both", "by alias, then by serial number"},
        {"--dir ./certs --chaining alias", ""},
        {"--dir ./certs --chaining serial", ""},
        {"--dir ./certs --chaining BOTH", "case-insensitive"}},
       {}},
      {"  Extension filter (--ext EXT [EXT ...]):",
       {{"--dir ./certs --ext p12", ".p12"},
        {"--dir ./certs --ext kdb jks", ".kdb .jks"},
        {"--dir ./certs --ext keystore", dotted_listing("keystore")},
        {"--dir ./certs --ext certificate", dotted_listing("certificate")},
        {"--dir ./certs --ext request", ".csr"},
        {"--dir ./certs --ext keystore certificate", "all keystores and certificates"},
        {"--dir ./certs --ext certificate request", "certificates and signing requests"},
        {"--dir ./certs --ext keystore csr", "all keystores + .csr"},
        {"--dir ./certs --ext certificate p12", "all certificates + .p12"}},
       {}},
      {"  Java cacerts truststore (--cacerts [FILE]):",
       {{"--cacerts", "auto-detect from the active JDK"},
        {"--cacerts --alias digicert", ""},
        {"--cacerts --output html", ""},
        {"--cacerts --quiet --output json", ""},
        {"--cacerts --report", ""},
        {"--cacerts --chaining both", ""},
        {"--cacerts /etc/pki/java/cacerts", "explicit trust store"},
        {"--cacerts /etc/pki/java/cacerts --alias digicert", ""},
        {"--cacerts /etc/pki/java/cacerts --output both", ""},
        {"--cacerts /etc/pki/java/cacerts --quiet --output json", ""},
        {"--cacerts /etc/pki/java/cacerts --report", ""},
        {"--cacerts /etc/pki/java/cacerts --chaining serial", ""},
        {"--cacerts \"C:\\Program Files\\Java\\jdk-17\\lib\\security\\cacerts\"", "Windows JDK"}},
       {}},
      {"  Alias filter (--alias PATTERN):",
       {{"--file=-cacerts --alias digicert", "legacy: filter on alias/CN/subject/issuer"},
        {"--cacerts --alias digicert", "preferred form"},
        {"--file keystore.jks --alias \"my server\"", "quoted pattern"},
        {"--file keystore.p12 --password " + pw + " --alias \"Let's Encrypt\"", ""},
        {"--file keystore.jks --alias intranet --chaining both", ""},
        {"--file key.kdb --stashed --alias mqserver", ""}},
       {}},
      {"  Output format (--output json|html|both):",
       {{"--file server.cer --output json", "server.json"},
        {"--file key.kdb --stashed --output html", "HTML report of the key database"},
        {"--dir ./certs --output json", "one .json per file"},
        {"--dir ./certs --output html", "one .html per file"},
        {"--dir ./certs --output both", "one .json + one .html per file"},
        {"--dir ./certs --ext keystore --password " + pw +
             " --chaining both --alias prod --report --cmd --output both --date +30",
         "all options combined"}},
       {}},
      {"  Remediation report (--report):",
       {{"--file server.cer --report", "report for one file"},
        {"--dir ./certs --report", "one global report for all files"},
        {"--file key.kdb --stashed --report --output json", ""},
        {"--file key.kdb --stashed --report --output html", ""},
        {"--dir ./certs --report --output both", ""}},
       {}},
      {"  Quiet mode (--quiet) and no-color (--no-color):",
       {{"--dir ./certs --quiet --output json", "only the JSON files and the run summary"},
        {"--file keystore.jks --quiet --output html", ""},
        {"--file server.cer --no-color > analysis.txt", "plain text, no ANSI codes"},
        {"--file key.kdb --stashed --report --cmd", "renewal commands in the report"},
        {"--file keystore.p12 --password " + pw + " --report --cmd", ""},
        {"--dir ./certs --report --cmd", ""}},
       {}},
      {"  Reference date (--date):",
       {{"--file server.cer --date 2026-12-31", "expiry as of a fixed date"},
        {"--file server.cer --date +180", "as of 180 days from today"},
        {"--file server.cer --date -30", "as of 30 days ago"},
        {"--dir ./certs --date +90", "whole directory, 90 days from today"}},
       {}},
      {"  Scheduled runs (--fail-on, --metrics):",
       {{"--dir /etc/ssl/certs --quiet --fail-on error", "status 4 when a file has an error"},
        {"--dir ./certs --quiet --fail-on warning", "status 3 on warnings, 4 on errors"},
        {"--dir /etc/ssl --quiet --metrics /var/lib/prometheus/node-exporter/vantrel.prom", ""},
        {"--cacerts --quiet --metrics /var/lib/prometheus/node-exporter/vantrel_cacerts.prom", ""}},
       {"# statuses 1 (input error), 2 (usage), 127 (tool missing) and 130 (CTRL+C) win over 3 and 4",
        "# --metrics: Prometheus text format for node_exporter --collector.textfile.directory",
        "# VANTREL_KEYSTORE_PASSWORD: keystore password when --password is not given (never printed)",
        "# NO_COLOR=1: no colour, as with --no-color"}},
      {"  Remote execution (--remote, over SSH/SFTP):",
       {{"--remote web01.example.com --remote-user admin --remote-key ~/.ssh/id_rsa "
         "--file /etc/pki/tls/certs/server.crt --output html",
         ""},
        {"--remote mq01.example.com --remote-user mqm --remote-key ~/.ssh/id_rsa --file " + ssl +
             "/key.kdb --stashed --report --cmd",
         ""},
        {"--remote win01.example.com --remote-user Administrator --remote-pass '<ssh-password>' "
         "--file \"C:\\certs\\keystore.p12\" --password " + pw + " --output json",
         ""},
        {"--remote aix01.example.com --remote-user mqm --remote-key ~/.ssh/id_ed25519 --file " + ssl +
             "/key.kdb --stashed",
         ""}},
       {"# Windows -> Linux: a key file (--remote-key) is recommended",
        "# Windows -> Windows: the target's OpenSSH server must be enabled",
        "# Linux -> Unix/AIX: a key file (--remote-key) is recommended"}},
  };
}

}  // namespace

// The same text is printed by examples_to_use, and the colour codes come from the palette passed
// in.
std::string _capture_examples_text(const Palette& c_colors, const std::string& script_name) {
  // Invoked the way the user invoked it: the program name as given.
  const std::string prefix = "  " + script_name + " ";
  // Two spaces of indent followed by 80 dashes.
  const std::string rule = "  " + std::string(80, '-');
  std::ostringstream o;
  for (const auto& section : example_sections()) {
    o << "\n" << c_colors.colored(c_colors.blue01, rule) << "\n"
      << c_colors.colored(c_colors.blue01, section.heading) << "\n";
    // Comments line up in one column per section, unless a line is too long.
    size_t column = 0;
    // The column is the longest args text among lines that have a comment and at most 56
    // characters. Lines without a comment do not widen it.
    for (const auto& e : section.lines)
      if (!e.comment.empty() && e.args.size() <= 56) column = std::max(column, e.args.size());
    for (const auto& e : section.lines) {
      std::string line = prefix + e.args;
      if (!e.comment.empty())
        line += std::string(e.args.size() < column ? column - e.args.size() + 2 : 2, ' ') + "# " + e.comment;
      o << line << "\n";
    }
    for (const auto& n : section.notes) o << "  " << n << "\n";
  }
  o << "\n";
  return o.str();
}

void examples_to_use(const Console& console, const std::string& script_name) {
  console.out() << _capture_examples_text(console.colors(), script_name);
}

// Scans the raw arguments before full parsing. It returns the first "--output X" or "--output=X",
// lowered, whereas parse keeps the last occurrence. It accepts no abbreviation, checks no choices,
// and reads arguments after "--" too. A trailing "--output" with nothing after it is passed over.
std::optional<std::string> _requested_output_from_argv(const std::vector<std::string>& args) {
  static const std::string kEq = "--output=";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--output" && i + 1 < args.size()) return lower_ascii(args[i + 1]);
    if (args[i].compare(0, kEq.size(), kEq) == 0) return lower_ascii(args[i].substr(kEq.size()));
  }
  return std::nullopt;
}

void show_tz_abbreviated(const Console& console, const Clock& clock) {
  const time_t now = static_cast<time_t>(clock.now_seconds());
  // Broken down with localtime_r, the reentrant POSIX form, from the injected clock and not from
  // the system time directly.
  struct tm local {};
  localtime_r(&now, &local);
  char zone[64] = "", offset[16] = "+0000", stamp[32] = "";
  strftime(zone, sizeof zone, "%Z", &local);
  strftime(offset, sizeof offset, "%z", &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // %z gives "+HHMM" or "-HHMM", and the substr calls below rely on that shape.
  const std::string off = offset;
  // Hours only: sign and two digits of "+HHMM", minutes dropped.
  const int hours = std::stoi(off.substr(0, 3));
  // Example: "+0530" yields iso_off "+05:30", and 5 for hours, so the line reads zone, "+0530",
  // "(UTC+5h)", the local time, then "+05:30".
  const std::string iso_off = off.substr(0, 3) + ":" + off.substr(3, 2);
  // The hour count is printed without a leading zero: "-0300" gives "UTC-3h".
  console.out() << zone << off << "  (UTC" << (hours < 0 ? "-" : "+") << (hours < 0 ? -hours : hours) << "h)  " << stamp
        << iso_off << "\n";
}

}  // namespace vantrel
