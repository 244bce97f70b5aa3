// The format table: what each file extension means. The dispatcher, the
// --ext filters, the password checks, the renewal commands and the help
// text all read it; nothing else interprets an extension.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/remediation/renewal_commands.h"

namespace vantrel {

enum class Reader { CertFile, Pkcs7, Request, JavaKeystore, KeyDatabase };

enum class PasswordUse {
  None,      // never uses a password (a given --password is ignored)
  Keystore,  // the given password, else the default keystore password
  Stash,     // the given password, else the stash file beside it, else the default
};

struct Format {
  std::vector<std::string_view> extensions;  // lower case, with the dot
  std::string_view ext_alias;                // the --ext alias it belongs to; "" for none
  PasswordUse password;
  Reader reader;
  CommandFamily commands;
};

// Every row, in the order the help text lists them.
const std::vector<Format>& format_table();

// Row of a lower-cased extension (with its dot); nullptr when unknown.
const Format* format_of_extension(const std::string& ext);

// Lower-cased extension of a path, except that a bare "cacerts" (any case)
// reads as ".jks".
std::string _resolve_cert_ext(const std::string& path);
// Row for a path: the trust store "cacerts" (with any extension or none) is
// a Java keystore; otherwise by extension; nullptr when unknown.
const Format* format_of_path(const std::string& path);
// Renewal-command family of the file a certificate came from.
CommandFamily command_family_of(const std::string& path);

// Extension sets derived from the table.
const std::set<std::string>& _RECOGNIZED_EXTENSIONS();
const std::set<std::string>& _NO_PASSWORD_EXTS();
// "keystore", "certificate", "request" -> member extensions; nullptr otherwise.
const std::set<std::string>* ext_alias_members(const std::string& alias);
// Members of an alias in table order, with their dots.
std::vector<std::string> ext_alias_members_in_order(const std::string& alias);
// "p12 pfx pkcs12 ..." : the members of an alias without dots, for help texts.
std::string ext_alias_listing(const std::string& alias);

// The MIME type a file name's extension maps to: the canonical one for
// certificate-like extensions (possibly none), else the platform's.
std::optional<std::string> _normalize_mime(const std::string& ext, const std::optional<std::string>& detected);

}  // namespace vantrel
