// Text helpers of the certificate metadata: the signature algorithm names,
// DN fields and labels, white space and case.
#include "app/analysis/cert_info.h"

#include <locale.h>
#include <openssl/obj_mac.h>
#include <wctype.h>

#include <algorithm>
#include <vector>

namespace vantrel {
namespace {

// ---- white space, case ------------------------------------------------------

// Length in bytes of the white-space character at s[i] (0 when none), for the
// characters Unicode-aware regex engines treat as white space.
size_t space_len(std::string_view s, size_t i) {
  // ASCII white space: the space, the controls 0x09 to 0x0d, and 0x1c to 0x1f.
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) ? 1 : 0;
  // Bytes past the end read as 0, which matches no continuation byte, so a truncated sequence
  // never counts as white space.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
  if (c == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    unsigned b1 = at(1), b2 = at(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
    return 0;
  }
  if (c == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
  return 0;
}

// Returns the first index at or after i that is not white space, or s.size().
size_t skip_spaces(std::string_view s, size_t i) {
  size_t n;
  while (i < s.size() && (n = space_len(s, i)) != 0) i += n;
  return i;
}

// Same text with every run of white space replaced by "_".
std::string underscore_spaces(std::string_view s) {
  // A whole run collapses to one underscore: "Acme  Root\tCA" becomes "Acme_Root_CA".
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t j = skip_spaces(s, i);
    if (j != i) {
      out += '_';
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

locale_t utf8_locale() {
  // Created once. If newlocale fails, the null handle makes utf8_lower copy non-ASCII characters
  // unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Lower-cases UTF-8 text: ASCII directly, other characters through the
// C.UTF-8 case table; invalid sequences are copied unchanged.
std::string utf8_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    // The sequence length comes from the lead byte; a stray continuation byte gets n = 1 and is
    // copied as it is.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char32_t cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
    bool ok = n > 1 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    locale_t loc = utf8_locale();
    if (!ok || !loc) {
      out.append(s.substr(i, ok ? n : 1));
      i += ok ? n : 1;
      continue;
    }
    // The lowered code point is re-encoded in as many bytes as it needs, which can differ from the
    // input's length.
    auto lc = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    if (lc < 0x80) out += static_cast<char>(lc);
    else if (lc < 0x800) {
      out += static_cast<char>(0xC0 | (lc >> 6));
      out += static_cast<char>(0x80 | (lc & 0x3F));
    } else if (lc < 0x10000) {
      out += static_cast<char>(0xE0 | (lc >> 12));
      out += static_cast<char>(0x80 | ((lc >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lc & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (lc >> 18));
      out += static_cast<char>(0x80 | ((lc >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((lc >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lc & 0x3F));
    }
    i += n;
  }
  return out;
}

}  // namespace

// Maps only the listed signature NIDs; every other NID gives "Unknown OID".
std::string signature_algorithm_name(int nid) {
  switch (nid) {
    case NID_md5WithRSAEncryption: return "md5WithRSA";
    case NID_sha1WithRSAEncryption: return "sha1WithRSA";
    case NID_sha224WithRSAEncryption: return "sha224WithRSA";
    case NID_sha256WithRSAEncryption: return "sha256WithRSA";
    case NID_sha384WithRSAEncryption: return "sha384WithRSA";
    case NID_sha512WithRSAEncryption: return "sha512WithRSA";
    case NID_rsassaPss: return "rsassaPss";
    case NID_ecdsa_with_SHA1: return "ecdsa-with-SHA1";
    case NID_ecdsa_with_SHA224: return "ecdsa-with-SHA224";
    case NID_ecdsa_with_SHA256: return "ecdsa-with-SHA256";
    case NID_ecdsa_with_SHA384: return "ecdsa-with-SHA384";
    case NID_ecdsa_with_SHA512: return "ecdsa-with-SHA512";
    case NID_dsaWithSHA1: return "dsa-with-sha1";
    case NID_dsa_with_SHA224: return "dsa-with-sha224";
    case NID_dsa_with_SHA256: return "dsa-with-sha256";
    case NID_ED25519: return "ed25519";
    case NID_ED448: return "ed448";
    case NID_id_GostR3411_94_with_GostR3410_2001: return "GOST R 34.11-94 with GOST R 34.10-2001";
    case NID_id_tc26_signwithdigest_gost3410_2012_256:
      return "GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)";
    case NID_id_tc26_signwithdigest_gost3410_2012_512:
      return "GOST R 34.10-2012 with GOST R 34.11-2012 (512 bit)";
    default: return "Unknown OID";
  }
}

// ---- public -------------------------------------------------------------------

std::string_view _strip_ws(std::string_view s) {
  // For example, " ab \t" gives b = 1 and last_end = 3, so the result is "ab".
  size_t b = skip_spaces(s, 0);
  size_t e = s.size();
  // Walk forward to find the last non-space position (space_len is forward-only).
  size_t last_end = b;
  for (size_t i = b; i < e;) {
    size_t n = space_len(s, i);
    if (n) {
      i += n;
    } else {
      auto c = static_cast<unsigned char>(s[i]);
      // Non-space characters advance by their UTF-8 length, clamped to the end so that a truncated
      // sequence still counts as content.
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      i = std::min(e, i + len);
      last_end = i;
    }
  }
  return s.substr(b, last_end - b);
}

std::string lower_text(std::string_view text) { return utf8_lower(text); }

// Candidate field starts are tried in order: the start of the string, position 1 when the DN
// begins with a comma, then the position after each comma. For example, attr "O" in "CN=Web01,
// O=Acme" fails at 0, then succeeds after the comma and gives "Acme".
std::string _parse_dn_field(const std::string& attr, const std::string& dn) {
  const std::string_view s(dn);
  // One attempt with the match starting at pos (after "^" or a comma).
  auto try_at = [&](size_t pos, std::string_view& value) -> bool {
    // \s* before the name is greedy: try the longest run of spaces first,
    // then shorter ones (which only matter when the name begins with a space).
    thread_local std::vector<size_t> cuts;
    cuts.clear();
    // When attr begins with a non-space, only the position after all leading spaces can match, so
    // one cut suffices.
    if (!attr.empty() && space_len(attr, 0) == 0) {
      cuts.push_back(skip_spaces(s, pos));
    } else {
      cuts.push_back(pos);
      for (size_t k = pos, n; k < s.size() && (n = space_len(s, k)) != 0;) {
        k += n;
        cuts.push_back(k);
      }
    }
    size_t ncuts = cuts.size();
    while (ncuts > 0) {
      size_t k = cuts[--ncuts];
      if (s.substr(k, attr.size()) != attr) continue;
      size_t p = skip_spaces(s, k + attr.size());
      if (p >= s.size() || s[p] != '=') continue;
      p = skip_spaces(s, p + 1);
      // A quoted value ends at the next quote, with no escape handling; without a closing quote,
      // the unquoted scan below takes over.
      if (p < s.size() && s[p] == '"') {
        size_t close = s.find('"', p + 1);
        if (close != std::string_view::npos) {
          value = s.substr(p + 1, close - p - 1);
          return true;
        }
      }
      size_t e = p;
      // An unquoted value ends at the first unescaped comma. A backslash skips the next character,
      // and a trailing backslash, or one before a newline, ends the value there.
      while (e < s.size() && s[e] != ',') {
        if (s[e] == '\\') {
          if (e + 1 >= s.size() || s[e + 1] == '\n') break;
          e += 2;
        } else {
          ++e;
        }
      }
      value = s.substr(p, e - p);
      return true;
    }
    return false;
  };
  std::string_view value;
  bool found = try_at(0, value) || (!s.empty() && s[0] == ',' && try_at(1, value));
  for (size_t i = s.find(',', 1); !found && i != std::string_view::npos; i = s.find(',', i + 1))
    found = try_at(i + 1, value);
  // A field that is found but empty ends the search with "", and later fields are not tried.
  if (!found || value.empty()) return "";
  return std::string(_strip_ws(value));
}

// The CN wins when present: "CN=Web Server 01,O=Acme" gives "web_server_01".
std::string _dn_to_label(const std::string& dn) {
  std::string cn = _parse_dn_field("CN", dn);
  if (!cn.empty()) return utf8_lower(underscore_spaces(cn));

  // First match of [A-Za-z0-9.]+\s*=\s*([^,]+).
  const std::string_view s(dn);
  auto in_class = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
  };
  size_t i = 0;
  // Without a CN, the first name=value pair is used; a name not followed by "=" is skipped as a
  // whole token.
  while (i < s.size()) {
    if (!in_class(s[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && in_class(s[j])) ++j;
    size_t p = skip_spaces(s, j);
    if (p < s.size() && s[p] == '=') {
      size_t v = p + 1;
      size_t q = skip_spaces(s, v);
      // The value runs to the next comma or the end: "O = Acme Corp,C=DE" gives "acme_corp".
      if (q < s.size() && s[q] != ',') {
        size_t e = s.find(',', q);
        std::string_view value = s.substr(q, e == std::string_view::npos ? std::string_view::npos : e - q);
        return utf8_lower(underscore_spaces(_strip_ws(value)));
      }
      // Only white space before the comma or the end: the group keeps the
      // last space character, which strips to nothing.
      if (q > v) return "";
    }
    // A name whose "=" is directly followed by a comma, or by the end, matches nothing, so the
    // scan moves on to the next token.
    i = j;
  }
  // With no name=value pair at all, the whole DN, lower-cased, is the label.
  return utf8_lower(s);
}

}  // namespace vantrel
