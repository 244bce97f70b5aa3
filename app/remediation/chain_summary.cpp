/*
 * Builds the chaining summary of the certificate registry. Each entry first gets a display token:
 * its label, or in serial mode its serial, which sometimes carries the label too. Its issuer chain
 * is then walked by registry position, up to _CHAIN_MAX_DEPTH levels. A walk stops at a
 * self-issued certificate, a loop, an issuer outside the registry, or the depth cap. _show_chain
 * finds subject and issuer positions once and walks every entry, collecting weak-key warnings on
 * the way. It then drops duplicate chain/tag pairs, stable-sorts them by lower-cased leaf, prints
 * aligned lines, and stores the sorted pairs in the context. _resolve_chain runs the same walk for
 * one entry, using a SubjectIndex from _subject_index.
 */
#include "app/remediation/chain_summary.h"

#include <wctype.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_set>

#include "app/analysis/cert_info.h"
#include "app/analysis/checks.h"
#include "app/core/console.h"
#include "app/core/context.h"

namespace vantrel {

namespace {

// Separates chain elements on screen and inside the joined deduplication keys.
const std::string ARROW = " ----> ";
// Marks an issuer element that has no registry entry; is_not_found looks for it to colour the
// element red.
const std::string NOT_FOUND_SUFFIX = " (not found)";

// A missing or empty label falls back to the label that _dn_to_label derives from the subject DN.
std::string entry_label(const CertificateRegistryEntry& e) {
  return e.label && !e.label->empty() ? *e.label : _dn_to_label(e.subject);
}

bool is_not_found(const std::string& token) {
  // The size test comes first so that the compare offset cannot wrap below zero on a short token.
  return token.size() >= NOT_FOUND_SUFFIX.size() &&
         token.compare(token.size() - NOT_FOUND_SUFFIX.size(), NOT_FOUND_SUFFIX.size(),
                       NOT_FOUND_SUFFIX) == 0;
}

// Display width in characters (UTF-8 code points), as padding counts them.
size_t char_count(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é" (two bytes) counts
  // once.
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

std::string strip_blanks(const std::string& s) {
  // Trims the C whitespace set from both ends; an empty or all-blank input gives "".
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
  // Any mode other than "serial" uses plain labels.
  if (mode != "serial") {
    for (const auto& e : cert_registry) tokens.push_back(entry_label(e));
    return tokens;
  }
  // Keys view the registry's own serial strings, so they stay valid for this call.
  std::unordered_map<std::string_view, size_t> serial_count;
  serial_count.reserve(cert_registry.size());
  for (const auto& e : cert_registry) ++serial_count[e.serial_number];
  for (const auto& e : cert_registry) {
    const std::string& serial = e.serial_number;
    size_t len = char_count(serial);
    // A serial of 1 to 3 characters, or one seen more than once, gets its label appended: serials
    // "01", "A1B2C3", "A1B2C3" give "01 (x)" and both "A1B2C3 (y)".
    bool with_label = (len >= 1 && len <= 3) || serial_count[serial] > 1;
    tokens.push_back(with_label ? serial + " (" + entry_label(e) + ")" : serial);
  }
  return tokens;
}

SubjectIndex _subject_index(const std::vector<CertificateRegistryEntry>& cert_registry) {
  SubjectIndex index;
  index.reserve(cert_registry.size());
  // try_emplace never overwrites, so a repeated subject keeps the position of its first entry.
  for (size_t i = 0; i < cert_registry.size(); ++i) index.try_emplace(cert_registry[i].subject, i);
  return index;
}

namespace {

// Position meaning "no registry entry has this DN".
constexpr size_t NONE = static_cast<size_t>(-1);

// The walk of _resolve_chain over registry positions. A DN is represented by
// the position of the first entry with that subject (NONE when no entry has
// it); two DNs of the registry are equal exactly when their positions are, so
// no text is compared or hashed during the walk. own and issuer_at are the
// positions of rec's subject and issuer; issuer_pos(j) gives that of the
// issuer of entry j.
template <class IssuerPos>
std::vector<std::string> walk_chain(const CertificateRegistryEntry& rec, size_t own, size_t issuer_at,
                                    IssuerPos issuer_pos,
                                    const std::vector<CertificateRegistryEntry>& cert_registry,
                                    const std::vector<std::string>& tokens) {
  std::vector<std::string> chain;
  chain.reserve(4);
  // The leaf is the token at own, which for a repeated subject is the first such entry's token; a
  // subject outside the registry shows its DN label.
  chain.push_back(own != NONE ? tokens[own] : _dn_to_label(rec.subject));
  // At most 21 subjects are ever visited: a short list beats a hash set. A
  // subject outside the registry is compared as text instead.
  std::array<size_t, _CHAIN_MAX_DEPTH + 1> visited{own};
  // visited[0] holds own, but it is only counted when own is a real position.
  size_t n_visited = own != NONE ? 1 : 0;
  auto seen = [&](size_t pos) {
    for (size_t k = 0; k < n_visited; ++k)
      if (visited[k] == pos) return true;
    return false;
  };
  size_t subject_at = own;
  const std::string* issuer = &rec.issuer;
  // Each round adds at most one element, so a chain holds at most 21 elements plus the truncation
  // note.
  for (int round = 0; round < _CHAIN_MAX_DEPTH; ++round) {
    // After the first round subject_at is always a real position; text comparison is only needed
    // while the leaf itself is outside the registry.
    bool self_issued = subject_at != NONE ? issuer_at == subject_at : *issuer == rec.subject;
    if (self_issued) return chain;
    // The second test catches a chain leading back to a leaf outside the registry, which no
    // position can represent.
    if ((issuer_at != NONE && seen(issuer_at)) || (own == NONE && *issuer == rec.subject))
      return chain;  // loop
    if (issuer_at == NONE) {
      chain.push_back(_dn_to_label(*issuer) + NOT_FOUND_SUFFIX);
      return chain;
    }
    chain.push_back(tokens[issuer_at]);
    visited[n_visited++] = issuer_at;
    subject_at = issuer_at;
    issuer = &cert_registry[issuer_at].issuer;
    // issuer_pos is a callable, so _resolve_chain can look positions up on demand while
    // _show_chain reads a precomputed array.
    issuer_at = issuer_pos(issuer_at);
  }
  // Reached only after 20 rounds with no stopping condition.
  chain.push_back("(chain truncated at " + std::to_string(_CHAIN_MAX_DEPTH) + " levels)");
  return chain;
}

}  // namespace

std::vector<std::string> _resolve_chain(const CertificateRegistryEntry& rec,
                                        const std::vector<CertificateRegistryEntry>& cert_registry,
                                        const std::vector<std::string>& tokens,
                                        const SubjectIndex& subject_index) {
  // Gives the first registry position for a DN, or NONE; subject_index must have been built from
  // this same registry.
  auto pos_of = [&](const std::string& dn) {
    auto it = subject_index.find(dn);
    return it != subject_index.end() ? it->second : NONE;
  };
  return walk_chain(
      rec, pos_of(rec.subject), pos_of(rec.issuer),
      [&](size_t j) { return pos_of(cert_registry[j].issuer); }, cert_registry, tokens);
}

std::string _endpoint_tag(const CertificateRegistryEntry& rec) {
  // Only a certificate whose subject and issuer texts are equal gets a tag; ca_flag equal to true
  // gives "(root)".
  if (rec.subject != rec.issuer) return "";
  return rec.ca_flag == true ? "(root)" : "(self-signed)";
}

std::string _format_console_chain_token(const Palette& c_colors, const std::string& token) {
  // A not-found token is wrapped in red04 and endcolor; every other token is returned unchanged.
  return is_not_found(token) ? c_colors.red04 + token + c_colors.endcolor : token;
}

void _show_chain(AnalysisContext& _ctx, const std::vector<CertificateRegistryEntry>& cert_registry,
                 const std::string& mode) {
  const Palette& c = _ctx.colors();
  // Returns before printing anything, so chain_alias and chain_serial keep their previous
  // contents.
  if (cert_registry.empty()) return;
  const bool serial_mode = mode == "serial";
  const std::vector<std::string> tokens = _chain_tokens(cert_registry, mode);
  // Positions of each entry's subject and issuer, found once: the walks
  // then follow positions only.
  SubjectIndex index;
  index.reserve(cert_registry.size());
  std::vector<size_t> own_pos(cert_registry.size()), issuer_pos(cert_registry.size());
  for (size_t i = 0; i < cert_registry.size(); ++i)
    own_pos[i] = index.try_emplace(cert_registry[i].subject, i).first->second;
  // Issuers are resolved only after every subject is indexed, so an issuer listed later in the
  // registry is still found.
  for (size_t i = 0; i < cert_registry.size(); ++i) {
    auto it = index.find(cert_registry[i].issuer);
    issuer_pos[i] = it != index.end() ? it->second : NONE;
  }

  std::vector<ChainEntry> pairs;
  pairs.reserve(cert_registry.size());
  std::vector<std::string> weak_lines;
  for (size_t i = 0; i < cert_registry.size(); ++i) {
    const auto& entry = cert_registry[i];
    pairs.push_back(ChainEntry{
        walk_chain(entry, own_pos[i], issuer_pos[i], [&](size_t j) { return issuer_pos[j]; },
                   cert_registry, tokens),
        _endpoint_tag(entry)});
    if (is_weak_key(entry.key_size, entry.key_algo)) {
      // The weak-key line uses the token without parentheses, trimmed: "01 (web)" becomes "Serial
      // 01 web".
      std::string token = tokens[i];
      token.erase(std::remove_if(token.begin(), token.end(),
                                 [](char ch) { return ch == '(' || ch == ')'; }),
                  token.end());
      std::string subject = std::string(serial_mode ? "Serial" : "Alias") + " " + strip_blanks(token);
      weak_lines.push_back("  " + _format_issue(c, SEVERITY_WARNING, subject,
                                                _weak_key_detail(entry.key_size, entry.key_algo)));
    }
  }

  // A pair is kept once per key: the chain joined with the arrow, "|", the
  // tag. Unless an element holds "---->", chains join alike only when they
  // are equal element by element, so the lists are compared without building
  // the joined texts; otherwise the joined texts are compared.
  auto holds_arrow = [](const std::string& t) { return t.find("---->") != std::string::npos; };
  bool arrow_in_elements = std::any_of(tokens.begin(), tokens.end(), holds_arrow);
  for (size_t i = 0; i < pairs.size() && !arrow_in_elements; ++i)
    arrow_in_elements = holds_arrow(pairs[i].chain.back());  // the only element not from tokens
  std::vector<size_t> kept;
  kept.reserve(pairs.size());
  if (!arrow_in_elements) {
    // Combines the tag hash with each element's hash in order; pair_eq settles collisions, so only
    // true duplicates are dropped.
    auto pair_hash = [&](size_t i) {
      size_t h = std::hash<std::string>{}(pairs[i].tag);
      for (const auto& t : pairs[i].chain) h = h * 1000003u ^ std::hash<std::string>{}(t);
      return h;
    };
    auto pair_eq = [&](size_t a, size_t b) {
      return pairs[a].tag == pairs[b].tag && pairs[a].chain == pairs[b].chain;
    };
    std::unordered_set<size_t, decltype(pair_hash), decltype(pair_eq)> seen(pairs.size() * 2, pair_hash,
                                                                           pair_eq);
    for (size_t i = 0; i < pairs.size(); ++i)
      if (seen.insert(i).second) kept.push_back(i);
  } else {
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < pairs.size(); ++i) {
      std::string key;
      // The key is the chain text exactly as printed, followed by "|" and the tag.
      for (size_t k = 0; k < pairs[i].chain.size(); ++k) key += (k ? ARROW : "") + pairs[i].chain[k];
      if (seen.insert(key + "|" + pairs[i].tag).second) kept.push_back(i);
    }
  }

  // Stable sort on the lower-cased leaf. The keys are lower-cased once, into
  // one buffer, so the comparisons read contiguous memory.
  std::string key_text;
  // Indexed by pair position; only kept positions are filled and read.
  std::vector<std::pair<size_t, size_t>> key_span(pairs.size());
  for (size_t i : kept) {
    size_t from = key_text.size();
    key_text += lower_text(pairs[i].chain.front());
    key_span[i] = {from, key_text.size() - from};
  }
  auto key_of = [&](size_t i) {
    return std::string_view(key_text).substr(key_span[i].first, key_span[i].second);
  };
  // Stable, so pairs whose leaves compare equal keep registry order.
  std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) { return key_of(a) < key_of(b); });
  std::vector<ChainEntry> sorted;
  sorted.reserve(kept.size());
  // Width of the longest kept leaf in code points; shorter leaves are padded to it.
  size_t width = 0;
  for (size_t i : kept) {
    width = std::max(width, char_count(pairs[i].chain.front()));
    // The moved-from entries of pairs are not read again.
    sorted.push_back(std::move(pairs[i]));
  }

  std::ostream& o = _ctx.out();
  std::string separator(SEP_WIDTH + 2, '=');
  // A line of SEP_WIDTH + 2 '=' with '#' at both ends.
  separator.front() = separator.back() = '#';
  o << c.colored(c.blue01, separator) << "\n";
  o << c.colored(c.blue01, serial_mode ? "Chaining serial certificates:"
                                     : "Chaining alias certificates:")
    << "\n";
  const std::string blanks(width, ' ');
  for (const auto& pair : sorted) {
    const std::string& leaf = pair.chain.front();
    // A view into blanks whose length is the leaf's shortfall; std::min keeps the length from
    // wrapping.
    std::string_view padding(blanks.data(), width - std::min(width, char_count(leaf)));
    // A self-signed line is red throughout, tag included; a root line colours only the leaf. Both
    // print only the leaf, which is all a self-issued walk yields.
    if (pair.tag == "(self-signed)") {
      o << "  " << c.red01 << leaf << padding << "  " << pair.tag << c.endcolor << "\n";
    } else if (pair.tag == "(root)") {
      o << "  " << c.cyan01 << leaf << padding << c.endcolor << "  " << pair.tag << "\n";
    } else {
      o << "  " << c.cyan01 << leaf << padding << c.endcolor;
      // Other chains print each issuer after an arrow, with not-found elements in red.
      for (size_t k = 1; k < pair.chain.size(); ++k) {
        o << ARROW;
        if (is_not_found(pair.chain[k])) o << c.red04 << pair.chain[k] << c.endcolor;
        else o << pair.chain[k];
      }
      o << "\n";
    }
  }
  // Weak-key warnings follow the chains, set off by a blank line, in registry order.
  if (!weak_lines.empty()) {
    o << "\n";
    for (const auto& line : weak_lines) o << line << "\n";
  }
  o << "\n";

  (serial_mode ? _ctx.chain_serial : _ctx.chain_alias) = std::move(sorted);
}

// Alias-mode summary of the context's registry; the result goes to chain_alias.
void show_chain_summary(AnalysisContext& _ctx) { _show_chain(_ctx, _ctx.cert_registry, "alias"); }

// Serial-mode summary; the result goes to chain_serial.
void show_chain_serial(AnalysisContext& _ctx) { _show_chain(_ctx, _ctx.cert_registry, "serial"); }

}  // namespace vantrel
