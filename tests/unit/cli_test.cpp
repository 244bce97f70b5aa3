/*
 * Exercises the command-line parser, the help and examples output, the raw scan for the requested
 * output format and the timezone line. Parser::parse either returns Options or throws UsageExit
 * carrying an exit status after writing to the Console's two streams, and each test captures both
 * streams through Captured and compares exact text. The accepted cases reuse one Parser, while the
 * rejected cases build a fresh Parser and Captured per case so the error stream holds exactly one
 * message. The examples test feeds every printed invocation back into a Parser, so the examples
 * text must stay within the accepted grammar.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/run/cli.h"
#include "app/core/clock.h"
#include "app/core/config.h"
#include "app/core/console.h"

namespace vantrel {
namespace {

// Captured standard output and error, and a console writing to them.
struct Captured {
  // o receives standard output and e standard error; they are declared before console so they
  // already exist when console is constructed from them, since members initialise in declaration
  // order.
  std::ostringstream o, e;
  Console console{o, e};
};

// Splits on runs of whitespace, so an empty string yields an empty list (the all-defaults case)
// and no argument can contain a blank; the case with a blank inside a value is therefore built by
// hand below.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> r;
  std::istringstream in(s);
  for (std::string w; in >> w;) r.push_back(w);
  return r;
}

// One argument string and a predicate that must hold for the Options parsed from it.
struct Accepted {
  std::string args;
  std::function<bool(const Options&)> check;
};

// The cases cover prefix abbreviations (--vers, --no-col, --fi), both "--opt value" and
// "--opt=value" where only the first '=' splits ("--fi=x=y" gives "x=y"), the last repeat winning,
// choices lowercased, --cacerts with an optional value that becomes "__auto__" when none follows,
// and negative numbers taken as values.
TEST(CliParse, AcceptedArgumentLists) {
  const std::vector<Accepted> cases = {
      {"", [](const Options& o) {
         // Defaults with no arguments: chaining "alias", remote port 22, timeout 30, and every
         // optional field unset.
         return !o.file && !o.dir && o.chaining == "alias" && o.remote_port == 22 && o.remote_timeout == 30 &&
                !o.version && !o.cacerts && !o.ext && !o.output;
       }},
      {"--vers", [](const Options& o) { return o.version; }},
      {"--file a.pem --no-col", [](const Options& o) { return o.file == "a.pem" && o.no_color; }},
      {"--file=a.pem", [](const Options& o) { return o.file == "a.pem"; }},
      {"--fi=x=y", [](const Options& o) { return o.file == "x=y"; }},
      {"--file=", [](const Options& o) { return o.file == ""; }},
      {"--file a --file b", [](const Options& o) { return o.file == "b"; }},
      {"--chaining BOTH", [](const Options& o) { return o.chaining == "both"; }},
      {"--output HTML", [](const Options& o) { return o.output == "html"; }},
      {"--out=Json", [](const Options& o) { return o.output == "json"; }},
      {"--cacerts --alias web", [](const Options& o) { return o.cacerts == "__auto__" && o.alias == "web"; }},
      {"--cacerts", [](const Options& o) { return o.cacerts == "__auto__"; }},
      {"--cacerts /x/cacerts", [](const Options& o) { return o.cacerts == "/x/cacerts"; }},
      {"--cacerts=", [](const Options& o) { return o.cacerts == ""; }},
      {"--dir d --ext p12 jks --report",
       [](const Options& o) { return o.ext == std::vector<std::string>{"p12", "jks"} && o.report; }},
      {"--ext=p12", [](const Options& o) { return o.ext == std::vector<std::string>{"p12"}; }},
      {"--date -30", [](const Options& o) { return o.date == "-30"; }},
      {"--date +180", [](const Options& o) { return o.date == "+180"; }},
      {"--remote-port 2222 --remote-timeout=-1",
       [](const Options& o) { return o.remote_port == 2222 && o.remote_timeout == -1; }},
      {"--remote h --remote-user u --trust --stashed --cmd",
       [](const Options& o) { return o.remote == "h" && o.remote_user == "u" && o.trust_new_host && o.stashed && o.cmd; }},
      {"--tz --showcmd --quiet", [](const Options& o) { return o.tz && o.showcmd && o.quiet; }},
  };
  // A single Parser serves every case, so each check relies on parse returning fresh Options per
  // call; con.e accumulates across cases.
  Captured con;
  Parser p("vantrel", con.console);
  for (const auto& c : cases) {
    try {
      // A rejection throws UsageExit, which is turned into a failure that shows the captured error
      // text instead of escaping the test.
      EXPECT_TRUE(c.check(p.parse(split(c.args)))) << c.args;
    } catch (const UsageExit&) {
      ADD_FAILURE() << c.args << " rejected: " << con.e.str();
    }
  }
  // A value holding a blank is never taken for an option.
  EXPECT_EQ(p.parse({"--file", "-x y"}).file, "-x y");
}

// Each rejected list must end with status 2, usage followed by "vantrel: error: " and the message
// on standard error, and nothing on standard output. The cases include values that look like
// options ("-x", "--"), an explicit value on a flag, ambiguous prefixes listed in option order,
// invalid choices reported lowercased ('Tree' shown as 'tree'), non-integers, exclusive pairs
// reported against whichever came second, and leftovers.
TEST(CliParse, RejectedArgumentListsEndWithUsageAndStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--file"}, "argument --file: expected one argument"},
      {{"--file", "-x"}, "argument --file: expected one argument"},
      {{"--file", "--", "a"}, "argument --file: expected one argument"},
      {{"--ext"}, "argument --ext: expected at least one argument"},
      {{"--ext", "--report"}, "argument --ext: expected at least one argument"},
      {{"--version=1"}, "argument --version: ignored explicit argument '1'"},
      {{"--vers="}, "argument --version: ignored explicit argument ''"},
      {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"--re"}, "ambiguous option: --re could match --report, --remote, --remote-port, --remote-user, "
                 "--remote-key, --remote-pass, --remote-timeout"},
      {{"--remote-p=1"}, "ambiguous option: --remote-p=1 could match --remote-port, --remote-pass"},
      {{"--output", "xml"}, "argument --output: invalid choice: 'xml' (choose from 'json', 'html', 'both')"},
      {{"--chaining", "Tree"}, "argument --chaining: invalid choice: 'tree' (choose from 'alias', 'serial', 'both')"},
      {{"--remote-port", "x"}, "argument --remote-port: invalid int value: 'x'"},
      {{"--remote-timeout", "1.5"}, "argument --remote-timeout: invalid int value: '1.5'"},
      {{"--file", "a", "--dir", "b"}, "argument --dir: not allowed with argument --file"},
      {{"--dir", "b", "--fi", "a"}, "argument --file: not allowed with argument --dir"},
      {{"--password", "p", "--stashed"}, "argument --stashed: not allowed with argument --password"},
      {{"--bogus", "x", "--file", "a"}, "unrecognized arguments: --bogus x"},
      {{"foo", "--report", "bar"}, "unrecognized arguments: foo bar"},
      {{"--version", "-5"}, "unrecognized arguments: -5"},
      {{"--report", "--", "x"}, "unrecognized arguments: -- x"},
      // Errors found while reading the options come before unrecognized ones.
      {{"--bogus", "--output", "xml"}, "argument --output: invalid choice: 'xml' (choose from 'json', 'html', 'both')"},
  };
  for (const auto& [args, message] : cases) {
    Captured con;
    Parser p("vantrel", con.console);
    // -1 means no UsageExit was thrown, so a list that parses fails the status check.
    int status = -1;
    try {
      p.parse(args);
    } catch (const UsageExit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 2) << message;
    EXPECT_EQ(con.e.str(), p.format_usage() + "vantrel: error: " + message + "\n");
    EXPECT_EQ(con.o.str(), "");
  }
}

// --bogus comes first, yet help still wins: both "-h" and the prefix "--he" print the full help to
// standard output and end with status 0 before the unrecognized argument is reported.
TEST(CliParse, HelpOptionPrintsHelpAndEndsWithStatus0) {
  for (const char* h : {"-h", "--he"}) {
    Captured con;
    Parser p("vantrel", con.console);
    int status = -1;
    try {
      p.parse({"--bogus", h});
    } catch (const UsageExit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(con.o.str(), p.format_help());
  }
}

TEST(CliHelp, ListsEveryVisibleOptionAndWrapsUsage) {
  Captured con;
  // build_parser is given a full path; prog() keeps only its last component.
  Parser p = build_parser("/opt/tools/vantrel", con.console);
  EXPECT_EQ(p.prog(), "vantrel");
  const std::string help = p.format_help();
  const std::string usage = p.format_usage();
  // rfind with position 0 returns 0 only if the help text begins with the usage text.
  EXPECT_EQ(help.rfind(usage, 0), 0u);
  EXPECT_NE(help.find(_product_name() + " - Certificate Information/Control Tool"), std::string::npos);
  for (const char* opt : {"-h, --help", "--version", "--examples", "--file FILE", "--dir DIR", "--password PASSWORD",
                          "--stashed", "--chaining MODE", "--alias PATTERN", "--cacerts [FILE]", "--ext EXT [EXT ...]",
                          "--output FORMAT", "--report", "--cmd", "--remote HOST", "--remote-port PORT",
                          "--remote-user USER", "--remote-key KEYFILE", "--remote-pass PASSWORD",
                          "--remote-timeout SECONDS", "--trust-new-host", "--no-color", "--quiet", "--date DATE"})
    EXPECT_NE(help.find(std::string("  ") + opt), std::string::npos) << opt;
  // --tz and --showcmd parse (see the accepted cases) but stay out of the help.
  EXPECT_EQ(help.find("--tz"), std::string::npos);
  EXPECT_EQ(help.find("--showcmd"), std::string::npos);
  // The configured default keystore password is never printed.
  EXPECT_EQ(help.find(std::string("'") + Settings{}.DEFAULT_KEYSTORE_PASSWORD + "'"), std::string::npos);
  EXPECT_NE(help.find("never printed) (override with"), std::string::npos);
  // The remote group comes after the main list.
  EXPECT_LT(help.find("--date DATE"), help.find("\nRemote execution ("));
  EXPECT_LT(help.find("\nRemote execution ("), help.find("  --remote HOST"));

  // Counts display columns by skipping UTF-8 continuation bytes (top bits 10), so a multibyte
  // character such as "❌" counts once; every help line must fit in 80 columns.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
  }
  // Usage items are never split across lines; groups render with " | ".
  EXPECT_NE(usage.find("[--file FILE | --dir DIR]"), std::string::npos);
  EXPECT_NE(usage.find("[--password PASSWORD | --stashed]"), std::string::npos);
  EXPECT_NE(usage.find("[--ext EXT [EXT ...]]"), std::string::npos);
  // Wrapped usage lines are indented by the width of "usage: vantrel ", which is 7 + 8 = 15
  // characters, and each continuation begins with a whole bracketed item.
  EXPECT_NE(usage.find("\n" + std::string(15, ' ') + "[--"), std::string::npos) << usage;
}

// Each section must start with a newline, a two-space-indented blue rule of 80 dashes, and the
// heading in blue, and the headings must appear in this order, since each search starts where the
// previous match ended.
TEST(CliExamples, TwelveSectionsInOrderWithBlueRules) {
  Captured con;
  con.console.set_colors(builtin_palette());
  examples_to_use(con.console, "vantrel");
  const std::string text = con.o.str();
  const Palette& c_colors = con.console.colors();
  const std::string rule = "  " + std::string(80, '-');
  const std::vector<std::string> headings = {
      "  General options:",
      "  Single file (--file):",
      "  Directory scan (--dir, recursive):",
      "  Chaining summary options (--chaining alias|serial|both):",
      "  Extension filter (--ext EXT [EXT ...]):",
      "  Java cacerts truststore (--cacerts [FILE]):",
      "  Alias filter (--alias PATTERN):",
      "  Output format (--output json|html|both):",
      "  Remediation report (--report):",
      "  Quiet mode (--quiet) and no-color (--no-color):",
      "  Reference date (--date):",
      "  Remote execution (--remote, "};
  size_t pos = 0;
  for (const auto& h : headings) {
    std::string block(1, '\n');
    block += c_colors.colored(c_colors.blue01, rule) + "\n" + c_colors.blue01 + h;
    size_t at = text.find(block, pos);
    ASSERT_NE(at, std::string::npos) << h;
    pos = at + block.size();
  }
  // No blue code may follow the last heading, which rules out a thirteenth section.
  EXPECT_EQ(text.find(c_colors.blue01, pos), std::string::npos) << "more than twelve sections";
  EXPECT_NE(text.find("  vantrel --dir ./certs --chaining BOTH"), std::string::npos);
  EXPECT_NE(text.find("# case-insensitive"), std::string::npos);
  EXPECT_EQ(text.find(Settings{}.DEFAULT_KEYSTORE_PASSWORD), std::string::npos);
  EXPECT_NE(text.find("--password KEYSTORE_PASSWORD"), std::string::npos);
  // The examples end with a blank line.
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  // Every example invocation is accepted by the parser.
  Captured quiet;
  Parser p("vantrel", quiet.console);
  // Colour codes are stripped before lines are read as commands.
  std::istringstream lines(_strip_ansi(text));
  for (std::string line; std::getline(lines, line);) {
    // Only lines starting with "  vantrel " are invocations; substr(10) drops that prefix of 2 + 7
    // + 1 = 10 characters.
    if (line.rfind("  vantrel ", 0) != 0) continue;
    std::string args = line.substr(10);
    // A trailing " #" comment and a " >" redirection are cut off before splitting.
    args = args.substr(0, args.find(" #"));
    args = args.substr(0, args.find(" >"));
    std::vector<std::string> argv;
    // Shell-like split that honours quotes.
    std::string cur;
    // quote holds the open quote character or 0; in_word lets an empty quoted word still be pushed
    // as an empty argument.
    char quote = 0;
    bool in_word = false;
    for (char c : args) {
      if (quote) {
        if (c == quote) quote = 0;
        else cur += c;
      } else if (c == '"' || c == '\'') {
        quote = c;
        in_word = true;
      } else if (c == ' ') {
        if (in_word) argv.push_back(cur);
        cur.clear();
        in_word = false;
      } else {
        cur += c;
        in_word = true;
      }
    }
    if (in_word) argv.push_back(cur);
    // Cleared so a failure shows only this line's error text.
    quiet.e.str("");
    try {
      p.parse(argv);
    } catch (const UsageExit& e) {
      // An example ending with status 0, such as a help request, counts as accepted; any other
      // status fails.
      if (e.status != 0) ADD_FAILURE() << line << "\n" << quiet.e.str();
    }
  }
}

// The raw scan matches "--output" exactly with no prefix, lowercases the value, keeps the first
// occurrence, takes everything after the first '=', and gives nullopt when no value follows.
TEST(CliRawScan, RequestedOutputFromArgv) {
  using V = std::vector<std::string>;
  EXPECT_EQ(_requested_output_from_argv(V{"--output", "HTML"}), "html");
  EXPECT_EQ(_requested_output_from_argv(V{"--output=both"}), "both");
  EXPECT_EQ(_requested_output_from_argv(V{"--output"}), std::nullopt);
  EXPECT_EQ(_requested_output_from_argv(V{"--out", "html"}), std::nullopt);
  EXPECT_EQ(_requested_output_from_argv(V{"--output=a=b", "--output", "json"}), "a=b");
  EXPECT_EQ(_requested_output_from_argv(V{"--file", "x", "--output", "Json"}), "json");
}

// TZ is saved and restored around the cases, and tzset follows every setenv so the C library
// rereads it. POSIX TZ strings carry the inverted sign, so "CET-1" means one hour ahead of UTC;
// the hour figure drops minutes, so the -03:30 zone shows "UTC-3h".
TEST(CliTz, PrintsAbbreviationOffsetsAndLocalTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // Clock takes microseconds, hence seconds times 1000000.
  const Clock clock{int64_t{1767225600} * 1000000};  // 2026-01-01 00:00:00 UTC
  struct Case {
    const char* tz;
    const char* line;
  } cases[] = {
      {"CET-1", "CET+0100  (UTC+1h)  2026-01-01 01:00:00+01:00\n"},
      {"NST+3:30", "NST-0330  (UTC-3h)  2025-12-31 20:30:00-03:30\n"},
      {"UTC0", "UTC+0000  (UTC+0h)  2026-01-01 00:00:00+00:00\n"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    Captured con;
    show_tz_abbreviated(con.console, clock);
    EXPECT_EQ(con.o.str(), c.line);
  }
  // Puts back the previous TZ, or removes it if there was none.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vantrel
