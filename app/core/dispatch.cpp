/*
 * Decides what to do with one input file from its lower-cased extension and a MIME type derived
 * from that extension. process_one_file checks that the file exists, then _dispatch_file sends it
 * to the certificate, request or PKCS#7 reader, or reports it as unsupported. _resolve_password
 * picks the password string handed along before dispatch. The extension sets are also read by the
 * driver when it walks a directory or checks password options.
 */
#include "app/core/dispatch.h"

#include <map>

#include "app/core/config.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "app/core/mime_types.h"
#include "app/core/paths.h"
#include "app/formats/cert_files.h"
#include "app/formats/csr.h"

namespace vantrel {

// Extensions a directory walk collects when no --ext filter is given; ".kdb" is included although
// no reader handles it, so such files end up reported as unsupported.
const std::set<std::string> _RECOGNIZED_EXTENSIONS = {
    ".pem", ".pkcs12", ".jck", ".jks", ".kdb", ".cer", ".cert", ".arm",
    ".pfx", ".p12",    ".jceks", ".cms", ".der", ".crt", ".csr", ".p7b"};
const std::set<std::string> _KEYSTORE_EXTS = {".jck", ".jks", ".jceks"};
const std::set<std::string> _CERT_EXTS = {".pem", ".cer", ".cert", ".arm", ".der", ".crt"};
// These never take a password: _resolve_password returns "" for them, and the driver warns when
// --password is given alongside them.
const std::set<std::string> _NO_PASSWORD_EXTS = {".pem", ".cer", ".cert", ".arm", ".der", ".crt", ".csr"};

// Matching is exact and case-sensitive; any other string gives nullptr, and the returned pointer
// refers to a function-local static map, so it stays valid for the process.
const std::set<std::string>* ext_alias_members(const std::string& alias) {
  static const std::map<std::string, std::set<std::string>> aliases = {
      {"keystore", {".pkcs12", ".jck", ".kdb", ".jks", ".pfx", ".p12", ".jceks", ".p7b"}},
      {"certificate", {".pem", ".cer", ".cert", ".arm", ".der", ".crt"}},
      {"request", {".csr"}}};
  auto it = aliases.find(alias);
  return it == aliases.end() ? nullptr : &it->second;
}

namespace {

// Extension -> canonical MIME (absent for some) for certificate-like files.
const std::map<std::string, std::optional<std::string>>& canonical_mime() {
  // A mapped nullopt means no MIME type at all, overriding whatever the system table reports;
  // _dispatch_file relies on this, since ".p7b" goes to process_p7b only when its MIME is absent.
  static const std::map<std::string, std::optional<std::string>> m = {
      {".cer", "application/pkix-cert"}, {".cert", "application/pkix-cert"},
      {".crt", "application/pkix-cert"}, {".arm", "application/pkix-cert"},
      {".pem", "application/pem-certificate-chain"},
      {".p12", "application/pkcs12"},    {".pfx", "application/pkcs12"},
      {".p7b", std::nullopt},            {".csr", std::nullopt},
      {".key", std::nullopt},            {".pkcs12", std::nullopt},
      {".cms", std::nullopt}};
  return m;
}

// For example "/etc/ssl/cacerts.jks" gives "cacerts"; when extension_of finds no extension the
// base name is returned whole.
std::string stem_of(const std::string& filename) {
  std::string base = base_name(filename);
  std::string ext = extension_of(base);
  return base.substr(0, base.size() - ext.size());
}

void report_unsupported(const std::string& filename, const FileType& type) {
  // ".key" files are described as "key", anything else by its MIME string, or "None" when it has
  // none.
  std::string description = type.ext == ".key" ? "key" : type.mime_from_extension.value_or("None");
  out() << "\n"
        << colored(c_colors.red04, "❌ Error: Unsupported file " + filename + " type " + description + " !")
        << "\n\n";
}

void _dispatch_file(const std::string& filename, const std::string& /*password*/, const FileType& type) {
  const std::string& ext = type.ext;
  const auto& mime = type.mime_from_extension;
  // Keystore when the stem is exactly "cacerts" whatever the extension, when the extension is a
  // Java keystore one, when .p12/.pfx maps to application/pkcs12, or when .pkcs12/.cms has no
  // MIME; the last two always hold after _normalize_mime.
  bool keystore = stem_of(filename) == "cacerts" || _KEYSTORE_EXTS.count(ext) ||
                  ((ext == ".p12" || ext == ".pfx") && mime == "application/pkcs12") ||
                  ((ext == ".pkcs12" || ext == ".cms") && !mime);
  if (keystore) {
    // Keystores are read through the Java key tool; that reader is not built
    // into this release, so the file is reported and skipped.
    report_unsupported(filename, type);
  } else if (ext == ".csr") {
    // No password and 0 are passed to process_csr; without request support the file is reported
    // like any unsupported type.
    if (csr_support_available()) process_csr(filename, ext, std::nullopt, 0);
    else report_unsupported(filename, type);
  } else if (_CERT_EXTS.count(ext)) {
    process_pem(filename, ext);
  } else if (ext == ".p7b" && !mime) {
    // canonical_mime maps ".p7b" to nullopt, so every .p7b typed by detect_file_type reaches this
    // branch.
    process_p7b(filename, ext);
  } else {
    // Key databases (".kdb") need the key-database tools, not built in yet.
    report_unsupported(filename, type);
  }
}

}  // namespace

// Order matters: no-password extensions get "" even when a password was given, then an explicit
// password (including "-stashed") wins, and only then is a default chosen. For example "db.kdb"
// with no password and "db.sth" beside it returns "-stashed".
std::string _resolve_password(const std::string& filename, const std::optional<std::string>& password) {
  std::string ext = to_lower(extension_of(filename));
  if (_NO_PASSWORD_EXTS.count(ext)) return "";
  if (password) return *password;
  if (ext == ".kdb" || ext == ".cms") {
    // The extension is cut in its original case before ".sth" is added, so "Keys.KDB" looks for
    // "Keys.sth".
    std::string stash = filename.substr(0, filename.size() - extension_of(filename).size()) + ".sth";
    if (is_regular_file(stash)) {
      out() << colored(c_colors.blue01, "🔑 Stash file detected automatically: " + stash + " — using -stashed") << "\n";
      return "-stashed";
    }
    // The password itself is never shown; only where it comes from.
    out() << colored(c_colors.yellow01, "⚠  No stash file found for " + base_name(filename) +
                                            " — using default password: (built-in default keystore password)")
          << "\n";
    return DEFAULT_KEYSTORE_PASSWORD;
  }
  // Any other extension without a given password, unknown ones included, falls back to the default
  // without a message.
  return DEFAULT_KEYSTORE_PASSWORD;
}

// Returns 0 only for a regular file; a directory, a missing path or anything else gives
// _ERR_NOT_FOUND, and a directory is mentioned only when verbose.
int check_path_file(const std::string& filename, bool verbose) {
  if (is_regular_file(filename)) {
    if (verbose) out() << colored(c_colors.blue01, "✅ File " + filename + " found.") << "\n\n";
    return 0;
  }
  if (is_directory(filename) && verbose)
    out() << "\n" << colored(c_colors.blue01, "📁 Directory " + filename + " found.") << "\n\n";
  return _ERR_NOT_FOUND;
}

// Known extensions always take the table's value, even nullopt, discarding the detected type;
// other extensions keep the detected one.
std::optional<std::string> _normalize_mime(const std::string& ext, const std::optional<std::string>& detected) {
  auto it = canonical_mime().find(to_lower(ext));
  if (it != canonical_mime().end()) return it->second;
  return detected;
}

FileType detect_file_type(const std::string& filename) {
  // The "-cacerts" pseudo-name is typed as a Java keystore with no MIME, whatever its case.
  if (to_lower(filename) == "-cacerts") return {".jks", std::nullopt};
  std::string ext = to_lower(extension_of(filename));
  // No MIME lookup is made for an empty extension.
  std::optional<std::string> mime = ext.empty() ? std::nullopt : mime_type_for_extension(ext);
  return {ext, _normalize_mime(ext, mime)};
}

void process_one_file(const std::string& filename, const std::string& password, const Options& /*args*/) {
  // Checked before the existence test, so a trust store is reported unsupported even when its path
  // does not exist.
  if (filename == "-cacerts" || _ctx._cacerts_mode) {
    // The trust-store reader runs the Java key tool, which this release does
    // not drive yet.
    report_unsupported(filename, detect_file_type(filename));
    return;
  }
  // The thrown error ends the whole run, not just this file.
  if (check_path_file(filename, false) != 0)
    throw VantrelError("\n" + colored(c_colors.red04, "❌ Error: File " + filename + " not found !") + "\n");
  _dispatch_file(filename, password, detect_file_type(filename));
}

}  // namespace vantrel
