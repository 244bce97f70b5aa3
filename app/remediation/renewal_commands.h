// Renewal and CA replacement command texts for the remediation report. The
// texts are shown to the user for pasting into a shell; they are never run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Which tool's commands fit the file a certificate came from (the format
// table decides per extension).
enum class CommandFamily { Cms, Java, Plain, None };

// Key, CSR creation commands for an end-entity certificate; empty text when
// the family has none. cmd_key_size: the configured minimum size of new
// RSA keys.
std::string _build_csr_cmd(CommandFamily family, const std::string& source_file,
                           const std::optional<std::string>& alias, const std::string& subject_dn,
                           int key_size, const std::string& key_algo, int cmd_key_size);

// Delete + import commands for a CA certificate; empty text when the family
// has none.
std::string _build_replace_ca_cmd(CommandFamily family, const std::string& source_file,
                                  const std::optional<std::string>& alias);

// value wrapped in double quotes, with \ " $ and ` escaped by a backslash so
// that pasting the command cannot expand or run anything held in the value.
std::string _shell_dquote(std::string_view value);

}  // namespace vantrel
