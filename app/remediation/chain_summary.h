// Chaining summaries by alias and by serial.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/context.h"
#include "app/core/records.h"

namespace vantrel {

inline constexpr int _CHAIN_MAX_DEPTH = 20;

// Summaries of the context's cert_registry.
void show_chain_summary(AnalysisContext& _ctx);
void show_chain_serial(AnalysisContext& _ctx);

// mode "alias" or "serial". Prints the summary and replaces chain_alias or
// chain_serial in the context; an empty registry prints and stores nothing.
void _show_chain(AnalysisContext& _ctx, const std::vector<CertificateRegistryEntry>& cert_registry,
                 const std::string& mode);

// Subject -> position of the first registry entry carrying it. The keys view
// the registry's own strings, so the registry must outlive the index.
using SubjectIndex = std::unordered_map<std::string_view, size_t>;

// Tokens of the entries in registry order, for the given mode.
std::vector<std::string> _chain_tokens(const std::vector<CertificateRegistryEntry>& cert_registry,
                                       const std::string& mode);
SubjectIndex _subject_index(const std::vector<CertificateRegistryEntry>& cert_registry);

// Leaf token, then the issuers' tokens upward; may end with
// "{label} (not found)" or "(chain truncated at 20 levels)". tokens are those
// of cert_registry, position for position.
std::vector<std::string> _resolve_chain(const CertificateRegistryEntry& rec,
                                        const std::vector<CertificateRegistryEntry>& cert_registry,
                                        const std::vector<std::string>& tokens,
                                        const SubjectIndex& subject_index);

// "(root)", "(self-signed)" or "".
std::string _endpoint_tag(const CertificateRegistryEntry& rec);

std::string _format_console_chain_token(const Palette& c_colors, const std::string& token);

}  // namespace vantrel
