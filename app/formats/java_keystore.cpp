/*
 * Reads keystores by running the Java key tool (keytool, else runmqktool) and parsing its English
 * text. Each run's argument vector comes from tool_command, which hands the store password over in
 * an environment variable and keeps a masked copy for display. A "-list -rfc" listing is echoed in
 * part, parsed into alias, entry type and PEM, and each entry's certificate goes to
 * analyse_certificate; an entry without PEM is fetched by a per-alias export. A refused listing or
 * any other exception marks the file unreadable in the context, while an Interrupted raised during
 * processing is rethrown. Separately, the runtime's trust store is located through java's own
 * settings, JAVA_HOME or the java on the search path.
 */
#include "app/formats/java_keystore.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/analysis/checks.h"
#include "app/core/interrupt.h"
#include "app/core/paths.h"
#include "app/core/progress.h"
#include "app/formats/cert_files.h"
#include "app/formats/cert_pipeline.h"
#include "app/formats/tool_run.h"

namespace vantrel {

namespace {

// Searched in this order by find_key_tool; the first one found on the search path is used.
constexpr std::array<const char*, 2> Tools_keystore = {"keytool", "runmqktool"};
// The tool answers in English: its listing is read by its wording.
const std::string LANG_JAVA = "-J-Duser.language=en";
// A short-lived JVM starts faster without the optimising compiler and with
// the serial collector.
const std::vector<std::string> JVM_QUICK_START = {"-J-XX:TieredStopAtLevel=1", "-J-XX:+UseSerialGC",
                                                  "-J-XX:-UsePerfData"};
// The store password reaches the tool through this variable of its own
// environment, never through its argument vector (readable by every user).
const std::string STOREPASS_ENV = "VANTREL_STOREPASS";
// Limit for each listing run and each per-alias export run.
constexpr std::chrono::milliseconds KEYTOOL_TIMEOUT{60000};
// Limit for the "java -XshowSettings" probe in _find_cacerts_from_java.
constexpr std::chrono::milliseconds JAVA_PROBE_TIMEOUT{10000};

// A listing line is echoed only if it contains one of these; the last one is a substring, so it
// matches the "Your keystore contains ..." count line whatever its number.
constexpr std::array<std::string_view, 3> grep_keywords = {"Keystore type:", "Keystore provider:",
                                                           "Your keystore contain"};
// Compared exactly with the trimmed text after "Entry type:"; process_java_keystore skips entries
// of any other type.
constexpr std::string_view TRUSTED = "trustedCertEntry";
constexpr std::string_view PRIVATE = "PrivateKeyEntry";
constexpr std::string_view ALIAS_PREFIX = "Alias name:";
constexpr std::string_view ENTRY_TYPE_PREFIX = "Entry type:";
constexpr std::string_view CERT_BEGIN = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view CERT_END = "-----END CERTIFICATE-----";

// substr clamps to the string's length, so a line shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Argument order is tool, language flag, JVM flags, the leading arguments, "-storepass:env
// VANTREL_STOREPASS", then the trailing ones. The display string follows that order but leaves out
// the JVM flags and shows the password as "****"; the real password sits only in extra_env.
ToolCommand tool_command(const std::string& tool, const std::vector<std::string>& args_before_password,
                         const std::string& password, const std::vector<std::string>& args_after_password) {
  ToolCommand c;
  c.request.argv = {tool, LANG_JAVA};
  c.request.argv.insert(c.request.argv.end(), JVM_QUICK_START.begin(), JVM_QUICK_START.end());
  c.display = tool + " " + LANG_JAVA;
  for (const auto& a : args_before_password) {
    c.request.argv.push_back(a);
    c.display += " " + a;
  }
  c.request.argv.insert(c.request.argv.end(), {"-storepass:env", STOREPASS_ENV});
  c.request.extra_env = {{STOREPASS_ENV, password}};
  c.display += " -storepass ****";
  for (const auto& a : args_after_password) {
    c.request.argv.push_back(a);
    c.display += " " + a;
  }
  c.request.timeout = KEYTOOL_TIMEOUT;
  return c;
}

// -rfc makes the listing print each certificate in PEM, which _parse_keystore_listing picks up.
ToolCommand listing_command(const std::string& tool, const std::string& filename, const std::string& password) {
  return tool_command(tool, {"-list", "-rfc", "-keystore", filename}, password, {});
}

// Used by show_entry only for entries whose listing carried no PEM.
ToolCommand export_command(const std::string& tool, const std::string& filename, const std::string& password,
                           const std::string& alias) {
  return tool_command(tool, {"-exportcert", "-keystore", filename}, password, {"-alias", alias, "-rfc"});
}

// The listing's text, or nullopt after the failure report of a tool that
// refused (wrong password, unreadable store): the store counts as unreadable.
std::optional<std::string> run_listing(AnalysisContext& _ctx, const ToolCommand& listing,
                                       const std::string& filename) {
  ProcessResult r = run_to_end(_ctx, listing);
  // Any nonzero exit code counts as refusal; the output is then reported, not parsed.
  if (r.returncode == 0) return std::move(r.stdout_text);
  _print_subprocess_failure(_ctx, "keytool list", filename, r, listing.display);
  _ctx.file_readable = false;
  return std::nullopt;
}

// Called before the try blocks of the process functions, so the missing-tool error escapes their
// generic handler and reaches the caller with EXIT_TOOL_MISSING.
std::string find_tool_or_raise(AnalysisContext& _ctx) {
  if (auto tool = find_key_tool(_ctx.runner)) return *tool;
  const Palette& c = _ctx.colors();
  throw VantrelError("\n" + c.colored(c.red04, "❌ Error: No keytool tools found in the PATH !") + "\n" +
                         c.colored(c.blue01, "™ Install java jre(64) and add in the PATH."),
                     VantrelError::EXIT_TOOL_MISSING);
}

void print_yellow(const AnalysisContext& _ctx, const std::string& text) {
  const Palette& c = _ctx.colors();
  _ctx.out() << c.colored(c.yellow01, text) << "\n";
}

void print_failed_block(const AnalysisContext& _ctx, const std::string& what, const std::string& filename,
                        const std::string& detail) {
  const Palette& c = _ctx.colors();
  _ctx.out() << "\n"
             << c.colored(c.red04, "❌ Error: " + what + " failed") << "\n"
             << "  File   : " << filename << "\n"
             << "  Detail : " << detail << "\n\n";
}

// The certificate of one entry: from the listing, else from an export of
// that alias alone (a tool that ignored -rfc in its listing).
void show_entry(AnalysisContext& _ctx, const std::string& tool, const std::string& filename,
                const std::string& password, const KeystoreEntry& entry, const std::string& ext, int cert_count) {
  const Palette& c = _ctx.colors();
  std::optional<std::string> pem = entry.pem;
  if (!pem) {
    ToolCommand exp = export_command(tool, filename, password, entry.alias);
    if (_ctx.show_cmd) _ctx.out() << "\n" << c.colored(c.yellow01, exp.display) << "\n";
    ProcessResult r = run_to_end(_ctx, exp);
    // An export failure is reported by _print_subprocess_failure only; the entry is then skipped
    // without the extraction error below.
    if (r.returncode != 0) {
      _print_subprocess_failure(_ctx, "keytool exportcert", filename, r, exp.display, entry.alias);
      return;
    }
    // Cut like the parser's blocks: BEGIN line kept, END line and all after it dropped; with no
    // END line, find gives npos and the whole output is kept.
    if (r.stdout_text.find("BEGIN CERTIFICATE") != std::string::npos) {
      size_t end = r.stdout_text.find(CERT_END);
      pem = r.stdout_text.substr(0, end);
    }
  }
  // Reached when the export printed no BEGIN line; this error is also kept in diag_errors.
  if (!pem) {
    std::string message =
        c.colored(c.red04, "❌ Error: Unable to extract certificate for alias " + entry.alias + " in " + filename + " !");
    _ctx.out() << "\n" << message << "\n\n";
    _ctx.diag_errors.push_back(std::move(message));
    return;
  }
  // Hands over a loader for the PEM text together with ext, the alias and cert_count, the entry's
  // running number in the store.
  analyse_certificate(_ctx, [&] { return load_pem_certificate(*pem); }, ext, entry.alias, cert_count,
                      "certificate for alias " + entry.alias, "\n\n", "\n");
}

std::optional<std::string> _probe(const std::string& home) {
  // lib/security is tried before jre/lib/security; the first regular file wins.
  for (const char* relative : {"lib/security/cacerts", "jre/lib/security/cacerts"}) {
    std::string candidate = join_path(home, relative);
    if (is_regular_file(candidate)) {
      std::error_code ec;
      std::filesystem::path absolute = std::filesystem::absolute(candidate, ec);
      // If the absolute form cannot be computed, the joined path is returned as built.
      return ec ? candidate : absolute.lexically_normal().string();
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_key_tool(ProcessRunner& runner) {
  for (const char* name : Tools_keystore)
    if (auto path = runner.find_program(name)) return path;
  return std::nullopt;
}

// Line-by-line state machine: pem holds the block being read, starting with its BEGIN line; while
// it is set, lines are only collected, never taken as alias or type lines.
std::vector<KeystoreEntry> _parse_keystore_listing(const std::string& listing) {
  std::vector<KeystoreEntry> entries;
  std::optional<std::string> pem;  // the block being read
  for (const auto& line : output_lines(listing)) {
    if (pem) {
      if (line.find(CERT_END) != std::string::npos) {
        // Only the first block after an alias line is kept, so later certificates of the same
        // entry are dropped; a block before any alias is dropped too. The END line itself is not
        // stored.
        if (!entries.empty() && !entries.back().pem) entries.back().pem = std::move(*pem);
        pem.reset();
      } else {
        *pem += line + "\n";
      }
    } else if (starts_with(line, ALIAS_PREFIX)) {
      // Each "Alias name:" line opens a new entry with an empty type and no PEM until later lines
      // fill them.
      entries.push_back({trim_blanks(std::string_view(line).substr(ALIAS_PREFIX.size())), "", std::nullopt});
    } else if (!entries.empty() && starts_with(line, ENTRY_TYPE_PREFIX)) {
      // An "Entry type:" line before any alias is ignored; a second one for the same alias
      // overwrites the first.
      entries.back().type = trim_blanks(std::string_view(line).substr(ENTRY_TYPE_PREFIX.size()));
    } else if (line.find(CERT_BEGIN) != std::string::npos) {
      pem = line + "\n";
    }
  }
  // Example: "Alias name: a", "Entry type: trustedCertEntry", BEGIN, "MIIB", END gives alias "a",
  // type "trustedCertEntry" and PEM made of the BEGIN line and "MIIB", each ending in a newline.
  return entries;
}

void process_java_keystore(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                           const std::string& ext) {
  const std::string tool = find_tool_or_raise(_ctx);
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  const ToolCommand listing = listing_command(tool, filename, password);
  if (_ctx.show_cmd) out << c.colored(c.yellow01, listing.display) << "\n\n";
  try {
    const std::optional<std::string> text = run_listing(_ctx, listing, filename);
    // run_listing has already reported the failure and cleared file_readable.
    if (!text) return;
    // Only header lines matched by grep_keywords are echoed here; the "Keystore type:" one becomes
    // the section heading and a zero-entry count is shown in red.
    for (const auto& line : output_lines(*text)) {
      if (std::none_of(grep_keywords.begin(), grep_keywords.end(),
                       [&](std::string_view k) { return line.find(k) != std::string::npos; }))
        continue;
      if (starts_with(line, "Keystore type:"))
        out << "\n" << c.colored(c.blue01, " === Format " + line + " in file " + filename + " === ") << "\n\n";
      else if (line.find("Your keystore contains 0 entries") != std::string::npos)
        out << c.colored(c.red01, line) << "\n";
      else
        out << line << "\n";
    }
    out << "\n";
    if (_ctx.show_cmd) {
      print_yellow(_ctx, "(entry lines read from the listing: blank lines and fingerprints left out)");
      out << "\n";
    }

    // Trusted entries first, then private-key entries; other types are not listed.
    std::vector<KeystoreEntry> trusted, private_keys;
    // Entries of any other type are dropped here and left out of total and of every count.
    for (auto& e : _parse_keystore_listing(*text)) {
      if (e.type == TRUSTED) trusted.push_back(std::move(e));
      else if (e.type == PRIVATE) private_keys.push_back(std::move(e));
    }
    const int total = static_cast<int>(trusted.size() + private_keys.size());
    int cert_count = 0, trusted_count = 0, private_count = 0;
    // Each tuple holds pointers, so the sort and the counter updates act on the real vectors and
    // counts; trusted entries are numbered first, private ones continue from there.
    for (auto [category, entries, counter] : {std::tuple{TRUSTED, &trusted, &trusted_count},
                                              std::tuple{PRIVATE, &private_keys, &private_count}}) {
      // stable_sort keeps duplicate aliases in listing order.
      std::stable_sort(entries->begin(), entries->end(),
                       [](const KeystoreEntry& a, const KeystoreEntry& b) { return a.alias < b.alias; });
      out << "\n"
          << c.colored(c.blue01, std::string(category) + " (" + std::to_string(entries->size()) + "):") << "\n";
      if (entries->empty()) out << "(none)\n";
      for (const auto& entry : *entries) {
        check_interrupted();
        ++*counter;
        ++cert_count;
        // cert_count runs across both groups: with two trusted and three private entries, the
        // first private one shows as 3 of 5.
        _quiet_progress(_ctx, cert_count, total, filename);
        show_entry(_ctx, tool, filename, password, entry, ext, cert_count);
      }
    }
    out << "\n"
        << c.colored(c.blue01, "Total " + std::to_string(cert_count) + " " + _plural(cert_count, "certificate") +
                                   " in file " + filename + " (" + std::to_string(trusted_count) + " trusted, " +
                                   std::to_string(private_count) + " private).")
        << "\n\n";
  } catch (const Interrupted&) {
    // Must precede the std::exception handler, since handlers are tried in order; an interruption
    // thus leaves without the failure block and without marking the file unreadable.
    throw;
  } catch (const std::exception& e) {
    // No total line is printed for a store that failed part-way.
    print_failed_block(_ctx, "keytool processing", filename, e.what());
    _ctx.file_readable = false;
  }
}

void process_cacerts(AnalysisContext& _ctx, const std::string& filename, const std::string& password) {
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  // Printed before the tool lookup, so it appears even when no key tool is found.
  out << "\n" << c.colored(c.blue01, " === Keystore format JKS in file " + filename + " === ") << "\n";
  const std::string tool = find_tool_or_raise(_ctx);
  std::string ext = to_lower(extension_of(filename));
  // The extension without its dot, "jks" when there is none: "/x/cacerts" and "store.JKS" both
  // give "jks".
  ext = ext.empty() ? "jks" : ext.substr(1);
  const ToolCommand listing = listing_command(tool, filename, password);
  if (_ctx.show_cmd) out << c.colored(c.yellow01, listing.display) << "\n\n";
  try {
    const std::optional<std::string> text = run_listing(_ctx, listing, filename);
    if (!text) return;
    // Unlike process_java_keystore, every parsed entry is shown, of any type, unsorted and in
    // listing order.
    const std::vector<KeystoreEntry> entries = _parse_keystore_listing(*text);
    const int total = static_cast<int>(entries.size());
    int cert_count = 0;
    for (const auto& entry : entries) {
      check_interrupted();
      ++cert_count;
      _quiet_progress(_ctx, cert_count, total, filename);
      show_entry(_ctx, tool, filename, password, entry, ext, cert_count);
    }
    out << "\n"
        << c.colored(c.blue01, "Total " + std::to_string(cert_count) + " " + _plural(cert_count, "certificate") +
                                   " in file " + filename + ".")
        << "\n\n";
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    print_failed_block(_ctx, "keytool JKS processing", filename, e.what());
    _ctx.file_readable = false;
  }
}

std::optional<std::string> _find_cacerts_from_java(ProcessRunner& runner) {
  // 1. The runtime's own word: "java.home = DIR" among its settings.
  ProcessRequest probe;
  probe.argv = {"java", "-XshowSettings:all", "-version"};
  probe.timeout = JAVA_PROBE_TIMEOUT;
  ProcessResult r = runner.run(probe);
  // Only a run that exited is read, and only its stderr, where the settings are looked for.
  if (r.outcome == ProcessResult::Outcome::Exited) {
    for (const auto& line : output_lines(r.stderr_text)) {
      size_t eq = line.find('=');
      // The value is whatever follows the first '=': "    java.home = /opt/jdk" gives "/opt/jdk".
      // A directory holding no trust store does not stop the search.
      if (line.find("java.home") == std::string::npos || eq == std::string::npos) continue;
      if (auto found = _probe(trim_blanks(std::string_view(line).substr(eq + 1)))) return found;
    }
  }
  // 2. JAVA_HOME.
  if (const char* env = std::getenv("JAVA_HOME")) {
    // A blank or whitespace-only JAVA_HOME is skipped.
    std::string home = trim_blanks(env);
    if (!home.empty())
      if (auto found = _probe(home)) return found;
  }
  // 3. The java on the search path, through its real location.
  if (auto java = runner.find_program("java")) {
    std::error_code ec;
    // canonical resolves symbolic links, so a launcher linked to <home>/bin/java yields <home>
    // after two parent steps; if resolution fails this step is skipped.
    std::filesystem::path real = std::filesystem::canonical(*java, ec);
    if (!ec)
      if (auto found = _probe(real.parent_path().parent_path().string())) return found;
  }
  return std::nullopt;
}

}  // namespace vantrel
