/*
 * Answers every extension question from one static table: lookups scan its rows in order and
 * return pointers into it, which stay valid for the program's life. The recognised, password-free
 * and alias sets are each built once, on first call, from the same rows, so a new row reaches all
 * of them. Paths reach a row through their lower-cased extension, with the trust store name
 * "cacerts" mapped to the Java keystore row. The MIME choice uses its own map of extensions
 * instead of the table.
 */
#include "app/formats/format_table.h"

#include <map>

#include "app/core/paths.h"

namespace vantrel {

// Built on the first call; row order is the help text's order and also sets the order of
// ext_alias_members_in_order.
const std::vector<Format>& format_table() {
  static const std::vector<Format> rows = {
      {{".cer", ".cert", ".crt", ".pem", ".arm", ".der"}, "certificate", PasswordUse::None, Reader::CertFile,
       CommandFamily::Plain},
      {{".csr"}, "request", PasswordUse::None, Reader::Request, CommandFamily::None},
      {{".p12", ".pfx"}, "keystore", PasswordUse::Keystore, Reader::JavaKeystore, CommandFamily::Java},
      {{".pkcs12"}, "keystore", PasswordUse::Keystore, Reader::JavaKeystore, CommandFamily::None},
      {{".kdb"}, "keystore", PasswordUse::Stash, Reader::KeyDatabase, CommandFamily::Cms},
      {{".p7b"}, "keystore", PasswordUse::Keystore, Reader::Pkcs7, CommandFamily::Java},
      {{".jks", ".jck", ".jceks"}, "keystore", PasswordUse::Keystore, Reader::JavaKeystore, CommandFamily::Java},
      // Recognised, read by the Java key tool, but in no --ext alias.
      {{".cms"}, "", PasswordUse::Stash, Reader::JavaKeystore, CommandFamily::Cms},
  };
  return rows;
}

// Linear scan, first match wins; no case folding, so ".PEM" gives nullptr.
const Format* format_of_extension(const std::string& ext) {
  for (const auto& row : format_table())
    for (auto e : row.extensions)
      if (e == ext) return &row;
  return nullptr;
}

// Example: "store.JKS" gives ".jks"; "/etc/CaCerts" has no extension but a base name that lowers
// to "cacerts", so ".jks"; "README" gives "".
std::string _resolve_cert_ext(const std::string& path) {
  std::string ext = to_lower(extension_of(path));
  if (!ext.empty()) return ext;
  return to_lower(base_name(path)) == "cacerts" ? ".jks" : "";
}

const Format* format_of_path(const std::string& path) {
  // The stem is compared as is, so "cacerts.pem" takes the Java keystore row, not the certificate
  // row.
  if (stem_of(path) == "cacerts") return format_of_extension(".jks");
  return format_of_extension(to_lower(extension_of(path)));
}

// Unknown extensions, and ".pkcs12" whose row says so, give CommandFamily::None; a bare "cacerts"
// resolves to ".jks" and gives Java.
CommandFamily command_family_of(const std::string& path) {
  std::string ext = _resolve_cert_ext(path);
  // A file without an extension gets the plain openssl commands.
  if (ext.empty()) return CommandFamily::Plain;
  const Format* f = format_of_extension(ext);
  return f ? f->commands : CommandFamily::None;
}

// Every extension of every row, ".cms" included.
const std::set<std::string>& _RECOGNIZED_EXTENSIONS() {
  static const std::set<std::string> s = [] {
    std::set<std::string> r;
    for (const auto& row : format_table())
      for (auto e : row.extensions) r.emplace(e);
    return r;
  }();
  return s;
}

// Extensions of the rows with PasswordUse::None: the certificate and request ones.
const std::set<std::string>& _NO_PASSWORD_EXTS() {
  static const std::set<std::string> s = [] {
    std::set<std::string> r;
    for (const auto& row : format_table())
      if (row.password == PasswordUse::None)
        for (auto e : row.extensions) r.emplace(e);
    return r;
  }();
  return s;
}

// Rows with an empty alias, such as ".cms", are left out; the members come back sorted by
// std::set, not in table order.
const std::set<std::string>* ext_alias_members(const std::string& alias) {
  static const std::map<std::string, std::set<std::string>> aliases = [] {
    std::map<std::string, std::set<std::string>> r;
    for (const auto& row : format_table())
      if (!row.ext_alias.empty())
        for (auto e : row.extensions) r[std::string(row.ext_alias)].emplace(e);
    return r;
  }();
  auto it = aliases.find(alias);
  return it == aliases.end() ? nullptr : &it->second;
}

// Rebuilt on each call. Unlike ext_alias_members, an empty alias matches the ".cms" row.
std::vector<std::string> ext_alias_members_in_order(const std::string& alias) {
  std::vector<std::string> r;
  for (const auto& row : format_table())
    if (row.ext_alias == alias)
      for (auto e : row.extensions) r.emplace_back(e);
  return r;
}

std::string ext_alias_listing(const std::string& alias) {
  std::string r;
  for (const auto& e : ext_alias_members_in_order(alias)) {
    if (!r.empty()) r += ' ';
    // append(e, 1) copies from index 1, dropping the dot: "keystore" lists as "p12 pfx pkcs12 kdb
    // p7b jks jck jceks".
    r.append(e, 1);
  }
  return r;
}

std::optional<std::string> _normalize_mime(const std::string& ext, const std::optional<std::string>& detected) {
  // Canonical types of certificate-like extensions; absent where the
  // platform's answer would be misleading.
  static const std::map<std::string, std::optional<std::string>> canonical = {
      {".cer", "application/pkix-cert"}, {".cert", "application/pkix-cert"},
      {".crt", "application/pkix-cert"}, {".arm", "application/pkix-cert"},
      {".pem", "application/pem-certificate-chain"},
      {".p12", "application/pkcs12"},    {".pfx", "application/pkcs12"},
      {".p7b", std::nullopt},            {".csr", std::nullopt},
      {".key", std::nullopt},            {".pkcs12", std::nullopt},
      {".cms", std::nullopt}};
  // A listed extension wins even when mapped to nullopt, so ".P7B" yields no type whatever was
  // detected; unlisted ones such as ".der" pass the detected type through.
  auto it = canonical.find(to_lower(ext));
  if (it != canonical.end()) return it->second;
  return detected;
}

}  // namespace vantrel
