#include "app/remediation/chain_summary.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "app/analysis/cert_info.h"
#include "app/analysis/checks.h"
#include "app/analysis/show_cert.h"
#include "app/core/console.h"
#include "app/core/context.h"

namespace vantrel {

namespace {

const std::string ARROW = " ----> ";
const std::string NOT_FOUND_SUFFIX = " (not found)";

std::string entry_label(const CertificateRegistryEntry& e) {
  return e.label && !e.label->empty() ? *e.label : _dn_to_label(e.subject);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Display width in characters (UTF-8 code points), as padding counts them.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad_right(const std::string& s, size_t width) {
  size_t n = char_count(s);
  return n < width ? s + std::string(width - n, ' ') : s;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

std::string strip_blanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<std::string> _chain_tokens(const std::vector<CertificateRegistryEntry>& cert_registry,
                                       const std::string& mode) {
  std::vector<std::string> tokens;
  tokens.reserve(cert_registry.size());
  if (mode != "serial") {
    for (const auto& e : cert_registry) tokens.push_back(entry_label(e));
    return tokens;
  }
  std::unordered_map<std::string, size_t> serial_count;
  for (const auto& e : cert_registry) ++serial_count[e.serial_number];
  for (const auto& e : cert_registry) {
    const std::string& serial = e.serial_number;
    size_t len = char_count(serial);
    bool with_label = (len >= 1 && len <= 3) || serial_count[serial] > 1;
    tokens.push_back(with_label ? serial + " (" + entry_label(e) + ")" : serial);
  }
  return tokens;
}

SubjectIndex _subject_index(const std::vector<CertificateRegistryEntry>& cert_registry,
                            const std::vector<std::string>& tokens) {
  SubjectIndex index;
  index.reserve(cert_registry.size());
  for (size_t i = 0; i < cert_registry.size(); ++i)
    index.try_emplace(cert_registry[i].subject, ChainNode{tokens[i], cert_registry[i].issuer});
  return index;
}

std::vector<std::string> _resolve_chain(const CertificateRegistryEntry& rec,
                                        const SubjectIndex& subject_to_token) {
  std::vector<std::string> chain;
  auto own = subject_to_token.find(rec.subject);
  chain.push_back(own != subject_to_token.end() ? own->second.token : _dn_to_label(rec.subject));
  std::unordered_set<std::string> visited{rec.subject};
  std::string current_subject = rec.subject;
  std::string current_issuer = rec.issuer;
  for (int round = 0; round < _CHAIN_MAX_DEPTH; ++round) {
    if (current_issuer == current_subject) return chain;    // self-issued end
    if (visited.count(current_issuer)) return chain;        // loop
    auto node = subject_to_token.find(current_issuer);
    if (node == subject_to_token.end()) {
      chain.push_back(_dn_to_label(current_issuer) + NOT_FOUND_SUFFIX);
      return chain;
    }
    chain.push_back(node->second.token);
    visited.insert(current_issuer);
    current_subject = current_issuer;
    current_issuer = node->second.issuer;
  }
  chain.push_back("(chain truncated at " + std::to_string(_CHAIN_MAX_DEPTH) + " levels)");
  return chain;
}

std::string _endpoint_tag(const CertificateRegistryEntry& rec) {
  if (rec.subject != rec.issuer) return "";
  return rec.ca_flag == true ? "(root)" : "(self-signed)";
}

std::string _format_console_chain_token(const std::string& token) {
  bool not_found = token.size() >= NOT_FOUND_SUFFIX.size() &&
                   token.compare(token.size() - NOT_FOUND_SUFFIX.size(), NOT_FOUND_SUFFIX.size(),
                                 NOT_FOUND_SUFFIX) == 0;
  return not_found ? c_colors.red04 + token + c_colors.endcolor : token;
}

void _show_chain(const std::vector<CertificateRegistryEntry>& cert_registry,
                 const std::string& mode) {
  if (cert_registry.empty()) return;
  const bool serial_mode = mode == "serial";
  const std::vector<std::string> tokens = _chain_tokens(cert_registry, mode);
  const SubjectIndex index = _subject_index(cert_registry, tokens);

  std::vector<ChainEntry> pairs;
  std::vector<std::string> weak_lines;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < cert_registry.size(); ++i) {
    const auto& entry = cert_registry[i];
    ChainEntry pair{_resolve_chain(entry, index), _endpoint_tag(entry)};
    if (is_weak_key(entry.key_size, entry.signature_algorithm)) {
      std::string token = tokens[i];
      token.erase(std::remove_if(token.begin(), token.end(),
                                 [](char ch) { return ch == '(' || ch == ')'; }),
                  token.end());
      std::string subject = std::string(serial_mode ? "Serial" : "Alias") + " " + strip_blanks(token);
      weak_lines.push_back("  " + _format_issue(SEVERITY_WARNING, subject,
                                                _weak_key_detail(entry.key_size, entry.key_algo)));
    }
    if (seen.insert(join(pair.chain, ARROW) + "|" + pair.tag).second)
      pairs.push_back(std::move(pair));
  }

  std::vector<std::string> sort_keys;
  std::vector<size_t> order(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    order[i] = i;
    sort_keys.push_back(lower(pairs[i].chain.front()));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sort_keys[a] < sort_keys[b]; });
  std::vector<ChainEntry> sorted;
  sorted.reserve(pairs.size());
  size_t width = 0;
  for (size_t i : order) {
    width = std::max(width, char_count(pairs[i].chain.front()));
    sorted.push_back(std::move(pairs[i]));
  }

  const Palette& c = c_colors;
  std::ostream& o = out();
  std::string separator(SEP_WIDTH + 2, '=');
  separator.front() = separator.back() = '#';
  o << colored(c.blue01, separator) << "\n";
  o << colored(c.blue01, serial_mode ? "Chaining serial certificates:"
                                     : "Chaining alias certificates:")
    << "\n";
  for (const auto& pair : sorted) {
    std::string leaf = pad_right(pair.chain.front(), width);
    if (pair.tag == "(self-signed)") {
      o << "  " << c.red01 << leaf << "  " << pair.tag << c.endcolor << "\n";
    } else if (pair.tag == "(root)") {
      o << "  " << c.cyan01 << leaf << c.endcolor << "  " << pair.tag << "\n";
    } else {
      std::string rest;
      for (size_t k = 1; k < pair.chain.size(); ++k) {
        if (k > 1) rest += ARROW;
        rest += _format_console_chain_token(pair.chain[k]);
      }
      o << "  " << c.cyan01 << leaf << c.endcolor << ARROW << rest << "\n";
    }
  }
  if (!weak_lines.empty()) {
    o << "\n";
    for (const auto& line : weak_lines) o << line << "\n";
  }
  o << "\n";

  (serial_mode ? _ctx.chain_serial : _ctx.chain_alias) = std::move(sorted);
}

void show_chain_summary(const std::vector<CertificateRegistryEntry>& cert_registry) {
  _show_chain(cert_registry, "alias");
}

void show_chain_serial(const std::vector<CertificateRegistryEntry>& cert_registry) {
  _show_chain(cert_registry, "serial");
}

}  // namespace vantrel
