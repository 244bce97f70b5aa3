/*
 * Builds, as text only, the shell commands that renew a certificate's key and CSR, or replace a CA
 * certificate. The tool used is runmqakm, keytool or openssl, chosen by CommandFamily.
 * _build_csr_cmd parses the subject DN into fields, settles the key size, and hands off to one
 * builder per family. File paths, aliases and DN text go through _shell_dquote. Results of two
 * commands are joined by CMD_JOIN so the second lines up under the first.
 */
#include "app/remediation/renewal_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <vector>

#include "app/analysis/cert_info.h"
#include "app/core/paths.h"

namespace vantrel {

namespace {

// Second command of a pair lines up under the first after "      cmd   : ".
const std::string CMD_JOIN = "\n        ";

// RSA takes the larger of the current and configured sizes (1024 and 2048 give 2048; 4096 stays
// 4096). EC takes at least 256; any other algorithm takes the configured size.
int renew_size(int key_size, const std::string& key_algo, int cmd_key_size) {
  if (key_algo == "RSA") return std::max(key_size, cmd_key_size);
  if (key_algo == "EC") return std::max(key_size, 256);
  return cmd_key_size;
}

struct DnFields {
  std::string cn, ou, o, l, st, c, email;
};

// Fields that come back empty are left out later by join_fields.
DnFields dn_fields(const std::string& dn) {
  return {_parse_dn_field("CN", dn), _parse_dn_field("OU", dn), _parse_dn_field("O", dn),
          _parse_dn_field("L", dn),  _parse_dn_field("ST", dn), _parse_dn_field("C", dn),
          _parse_dn_field("emailAddress", dn)};
}

// Builds name=value pairs in the given order and skips empty values, putting sep only between kept
// pairs: {CN=a, OU="", O=b} with "," gives "CN=a,O=b".
std::string join_fields(const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::string& sep) {
  std::string r;
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    if (!r.empty()) r += sep;
    r += name + "=" + value;
  }
  return r;
}

std::string runmqakm_csr(const std::string& source_file, const std::string& alias,
                         const DnFields& f, int size, const std::string& key_algo) {
  // runmqakm gets lower-case field names separated by "," with no spaces.
  std::string dn = join_fields(
      {{"cn", f.cn}, {"ou", f.ou}, {"o", f.o}, {"l", f.l}, {"st", f.st}, {"c", f.c}}, ",");
  // The label base falls back from alias to CN to "cert"; the new key is labelled base + "_new".
  std::string label_base = !alias.empty() ? alias : !f.cn.empty() ? f.cn : "cert";
  std::string x = !f.cn.empty() ? f.cn : label_base;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(source_file), ec).lexically_normal();
  // The CSR goes beside the database, named {stem}_{CN or label base}.csr.
  std::string csr_file = (abs.parent_path() / (stem_of(source_file) + "_" + x + ".csr")).string();
  // EC keys get "-sig_alg EC" plus "-key_type EC"; every other algorithm gets SHA256WithRSA.
  bool ec_key = key_algo == "EC";
  return "runmqakm -certreq -create -db " + _shell_dquote(source_file) + " -stashed -label " +
         _shell_dquote(label_base + "_new") + " -dn " + _shell_dquote(dn) + " -size " +
         std::to_string(size) + " -sig_alg " + (ec_key ? "EC" : "SHA256WithRSA") +
         (ec_key ? " -key_type EC" : "") + " -file " + _shell_dquote(csr_file);
}

std::string keytool_csr(const std::string& source_file, const std::string& alias,
                        const DnFields& f, int size, const std::string& key_algo) {
  std::string dname = join_fields(
      {{"CN", f.cn}, {"OU", f.ou}, {"O", f.o}, {"L", f.l}, {"ST", f.st}, {"C", f.c}}, ", ");
  // The alias falls back to CN, then "myalias". The CSR file is a bare name, so it is written in
  // the directory the command runs in.
  std::string alias_part = !alias.empty() ? alias : !f.cn.empty() ? f.cn : "myalias";
  std::string new_alias = alias_part + "_new";
  std::string csr_file = (!f.cn.empty() ? f.cn : alias_part) + ".csr";
  bool ec_key = key_algo == "EC";
  // Creates a new key pair under alias + "_new" with 365-day validity; the second command requests
  // a CSR for that alias.
  std::string first = "keytool -genkeypair -keystore " + _shell_dquote(source_file) + " -alias " +
                      _shell_dquote(new_alias) + " -keyalg " + (ec_key ? "EC" : "RSA") +
                      " -keysize " + std::to_string(size) + " -sigalg " +
                      (ec_key ? "SHA256withECDSA" : "SHA256withRSA") + " -dname " +
                      _shell_dquote(dname) + " -validity 365";
  std::string second = "keytool -certreq -keystore " + _shell_dquote(source_file) + " -alias " +
                       _shell_dquote(new_alias) + " -file " + _shell_dquote(csr_file);
  return first + CMD_JOIN + second;
}

std::string openssl_csr(const std::string& source_file, const DnFields& f, int size,
                        const std::string& key_algo) {
  std::string fields = join_fields({{"C", f.c},
                                    {"ST", f.st},
                                    {"L", f.l},
                                    {"O", f.o},
                                    {"OU", f.ou},
                                    {"CN", f.cn},
                                    {"emailAddress", f.email}},
                                   "/");
  // Subject in openssl's slash form, "/C=../CN=../"; no fields at all gives "/".
  std::string subject = fields.empty() ? "/" : "/" + fields + "/";
  // Key and CSR files are named from the source file's stem, else the CN, else "server".
  std::string base = stem_of(source_file);
  if (base.empty()) base = f.cn;
  if (base.empty()) base = "server";
  std::string key_file = base + ".key";
  std::string csr_file = base + ".csr";
  // EC always uses prime256v1, whatever size was computed; RSA passes the size to genrsa.
  std::string first = key_algo == "EC"
                          ? "openssl ecparam -name prime256v1 -genkey -noout -out " +
                                _shell_dquote(key_file)
                          : "openssl genrsa -out " + _shell_dquote(key_file) + " " +
                                std::to_string(size);
  std::string second = "openssl req -new -key " + _shell_dquote(key_file) + " -out " +
                       _shell_dquote(csr_file) + " -subj " + _shell_dquote(subject);
  return first + CMD_JOIN + second;
}

}  // namespace

std::string _shell_dquote(std::string_view value) {
  std::string r;
  r.reserve(value.size() + 2);
  r += '"';
  for (char ch : value) {
    if (ch == '"' || ch == '$' || ch == '`' || ch == '\\') r += '\\';
    r += ch;
  }
  r += '"';
  return r;
}

std::string _build_csr_cmd(CommandFamily family, const std::string& source_file,
                           const std::optional<std::string>& alias, const std::string& subject_dn,
                           int key_size, const std::string& key_algo, int cmd_key_size) {
  // None returns before any DN parsing.
  if (family == CommandFamily::None) return "";
  DnFields f = dn_fields(subject_dn);
  int size = renew_size(key_size, key_algo, cmd_key_size);
  // A missing alias becomes empty text, which the builders replace with their fallbacks.
  std::string a = alias.value_or("");
  switch (family) {
    case CommandFamily::Cms: return runmqakm_csr(source_file, a, f, size, key_algo);
    case CommandFamily::Java: return keytool_csr(source_file, a, f, size, key_algo);
    case CommandFamily::Plain: return openssl_csr(source_file, f, size, key_algo);
    default: return "";
  }
}

std::string _build_replace_ca_cmd(CommandFamily family, const std::string& source_file,
                                  const std::optional<std::string>& alias) {
  // A missing or empty alias becomes the placeholder "ALIAS", and the new certificate file
  // "<new_ALIAS.crt>", both for the user to edit.
  std::string alias_text = alias && !alias->empty() ? *alias : "ALIAS";
  std::string new_file = "<new_" + alias_text + ".crt>";
  switch (family) {
    case CommandFamily::Java:
      return "keytool -delete -keystore " + _shell_dquote(source_file) + " -alias " +
             _shell_dquote(alias_text) + CMD_JOIN + "keytool -importcert -keystore " +
             _shell_dquote(source_file) + " -alias " + _shell_dquote(alias_text) + " -file " +
             _shell_dquote(new_file) + " -trustcacerts";
    case CommandFamily::Cms:
      return "runmqakm -cert -delete -db " + _shell_dquote(source_file) + " -stashed -label " +
             _shell_dquote(alias_text) + CMD_JOIN + "runmqakm -cert -add -db " +
             _shell_dquote(source_file) + " -stashed -label " + _shell_dquote(alias_text) +
             " -file " + _shell_dquote(new_file) + " -format ascii -trust enable";
    // Plain and None have no CA replacement pair.
    default: return "";
  }
}

}  // namespace vantrel
