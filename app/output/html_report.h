// Cell and row builders of the per-file HTML report; each returns markup in
// which every data text is escaped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/records.h"

namespace vantrel {

// Empty for an absent or empty value, else the escaped text.
std::string _he(const std::optional<std::string>& value);
std::string _ca_badge(const std::optional<bool>& ca);
// weak: the weak-key verdict of the key; min_rsa_key_size names the minimum
// in the tooltip.
std::string _key_badge(int size, const std::string& algo, bool weak, int min_rsa_key_size);
std::string _list_html(const std::vector<std::string>& values);
std::string _san_html(const SubjectAltNames& san);
std::string _basic_constraints_html(const BasicConstraints& bc);
std::string _certificate_rows(const std::vector<CertificateRegistryEntry>& registry, int min_rsa_key_size);
std::string _action_rows(const std::vector<ActionItem>& actions);
std::string _format_chain_token(const std::string& token);
std::string _chain_rows(const std::vector<ChainEntry>& chain_list);

}  // namespace vantrel
