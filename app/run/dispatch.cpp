/*
 * Routes one input file to its reader. process_one_file sends the "-cacerts" keyword and
 * cacerts-mode runs to the trust-store reader, checks that any other path is a regular file, then
 * hands it to _dispatch_file, which picks the reader from the format table by path. The driver
 * calls _resolve_password for each file first, so every file gets the password that fits its own
 * format. A missing file throws VantrelError, while a file of unknown format is only reported and
 * marks the context's file_readable false.
 */
#include "app/run/dispatch.h"

#include "app/core/mime_types.h"
#include "app/core/paths.h"
#include "app/formats/cert_files.h"
#include "app/formats/csr.h"
#include "app/formats/format_table.h"
#include "app/formats/java_keystore.h"
#include "app/formats/key_database.h"

namespace vantrel {

namespace {

// The type is shown as "key" for a .key file, else as the extension's MIME type, or as "None" when
// the extension has no MIME type.
void report_unsupported(const AnalysisContext& _ctx, const std::string& filename, const FileType& type) {
  std::string description = type.ext == ".key" ? "key" : type.mime_from_extension.value_or("None");
  const Palette& c = _ctx.colors();
  _ctx.out() << "\n" << c.colored(c.red04, "❌ Error: Unsupported file " + filename + " type " + description + " !")
             << "\n\n";
}

void _dispatch_file(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                    const FileType& type) {
  // The reader is chosen from the whole path, not from type; type only feeds the error message and
  // the extension argument of the readers.
  const Format* format = format_of_path(filename);
  if (!format) {
    report_unsupported(_ctx, filename, type);
    _ctx.file_readable = false;
    return;
  }
  switch (format->reader) {
    case Reader::CertFile: process_pem(_ctx, filename, type.ext); break;
    case Reader::Pkcs7: process_p7b(_ctx, filename, type.ext); break;
    case Reader::Request:
      // Only the request reader reports failure through its result, and a false return marks the
      // file unreadable; the other readers handle their own outcome.
      if (!process_csr(_ctx, filename, type.ext, std::nullopt, 0)) _ctx.file_readable = false;
      break;
    case Reader::JavaKeystore: process_java_keystore(_ctx, filename, password, type.ext); break;
    case Reader::KeyDatabase: process_kdb(_ctx, filename, password, type.ext); break;
  }
}

}  // namespace

std::string _resolve_password(const AnalysisContext& _ctx, const std::string& filename,
                              const std::optional<std::string>& password,
                              const std::optional<std::string>& environment_password) {
  // The format is looked up by lower-cased extension, so "A.P12" and "a.p12" find the same entry.
  // An unknown extension finds no format and falls through to the environment or default at the
  // end.
  const Format* format = format_of_extension(to_lower(extension_of(filename)));
  // A format that takes no password gets "" even when --password was given; for every other format
  // the given password wins.
  if (format && format->password == PasswordUse::None) return "";
  if (password) return *password;
  const std::string& fallback = _ctx.settings.DEFAULT_KEYSTORE_PASSWORD;
  if (format && format->password == PasswordUse::Stash) {
    const Palette& c = _ctx.colors();
    // The stash path swaps the extension, dot included: "/etc/keys/web.kdb" becomes
    // "/etc/keys/web.sth".
    std::string stash = filename.substr(0, filename.size() - extension_of(filename).size()) + ".sth";
    if (is_regular_file(stash)) {
      _ctx.out() << c.colored(c.blue01, "🔑 Stash file detected automatically: " + stash + " — using -stashed")
                 << "\n";
      // The marker "-stashed" is returned in place of a password, the same marker the driver uses
      // for --stashed.
      return "-stashed";
    }
    // The password itself is never shown; only where it comes from.
    _ctx.out() << c.colored(c.yellow01, "⚠  No stash file found for " + base_name(filename) +
                                            " — using default password: (built-in default keystore password)")
               << "\n";
    return fallback;
  }
  // Reached for formats without stash support and for unknown extensions: the environment's
  // password when set, even if empty, else the default.
  return environment_password.value_or(fallback);
}

// Returns 0 only for a regular file and _ERR_NOT_FOUND (127) for anything else, a directory
// included; verbose only controls the messages.
int check_path_file(const AnalysisContext& _ctx, const std::string& filename, bool verbose) {
  const Palette& c = _ctx.colors();
  if (is_regular_file(filename)) {
    if (verbose) _ctx.out() << c.colored(c.blue01, "✅ File " + filename + " found.") << "\n\n";
    return 0;
  }
  if (is_directory(filename) && verbose)
    _ctx.out() << "\n" << c.colored(c.blue01, "📁 Directory " + filename + " found.") << "\n\n";
  return _ERR_NOT_FOUND;
}

FileType detect_file_type(const std::string& filename) {
  // The keyword "-cacerts", in any letter case, is typed as a JKS keystore with no MIME type.
  if (to_lower(filename) == "-cacerts") return {".jks", std::nullopt};
  std::string ext = to_lower(extension_of(filename));
  // A name without an extension skips the MIME lookup, so _normalize_mime gets nullopt.
  std::optional<std::string> mime = ext.empty() ? std::nullopt : mime_type_for_extension(ext);
  return {ext, _normalize_mime(ext, mime)};
}

void process_one_file(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                      const Options& /*args*/) {
  if (filename == "-cacerts") {
    // The trust store of the active Java runtime.
    process_cacerts(_ctx, _find_cacerts_from_java(_ctx.runner).value_or(filename), password);
    return;
  }
  // The driver sets _cacerts_mode when --cacerts is given and puts the store's path in --file.
  if (_ctx._cacerts_mode) {
    // No existence check: the trust-store reader reports a missing store.
    process_cacerts(_ctx, filename, password);
    return;
  }
  if (check_path_file(_ctx, filename, false) != 0) {
    const Palette& c = _ctx.colors();
    throw VantrelError("\n" + c.colored(c.red04, "❌ Error: File " + filename + " not found !") + "\n");
  }
  _dispatch_file(_ctx, filename, password, detect_file_type(filename));
}

}  // namespace vantrel
