// Chaining summaries by alias and by serial.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/records.h"

namespace vantrel {

inline constexpr int _CHAIN_MAX_DEPTH = 20;

void show_chain_summary(const std::vector<CertificateRegistryEntry>& cert_registry);
void show_chain_serial(const std::vector<CertificateRegistryEntry>& cert_registry);

// mode "alias" or "serial". Prints the summary and replaces chain_alias or
// chain_serial in the context; an empty registry prints and stores nothing.
void _show_chain(const std::vector<CertificateRegistryEntry>& cert_registry,
                 const std::string& mode);

// What the walk needs to know about a subject: the token of the first
// registry entry carrying it, and that entry's issuer.
struct ChainNode {
  std::string token;
  std::string issuer;
};
using SubjectIndex = std::unordered_map<std::string, ChainNode>;

// Tokens of the entries in registry order, for the given mode.
std::vector<std::string> _chain_tokens(const std::vector<CertificateRegistryEntry>& cert_registry,
                                       const std::string& mode);
// Subject -> node, first entry wins.
SubjectIndex _subject_index(const std::vector<CertificateRegistryEntry>& cert_registry,
                            const std::vector<std::string>& tokens);

// Leaf token, then the issuers' tokens upward; may end with
// "{label} (not found)" or "(chain truncated at 20 levels)".
std::vector<std::string> _resolve_chain(const CertificateRegistryEntry& rec,
                                        const SubjectIndex& subject_to_token);

// "(root)", "(self-signed)" or "".
std::string _endpoint_tag(const CertificateRegistryEntry& rec);

std::string _format_console_chain_token(const std::string& token);

}  // namespace vantrel
