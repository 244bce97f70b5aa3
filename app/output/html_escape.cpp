/*
 * Walks the text one UTF-8 sequence at a time. utf8_sequence decodes and validates each sequence,
 * and is_control flags C0 and C1 controls. html_escape turns the five markup characters into
 * references and copies other valid sequences unchanged. It writes U+FFFD for an invalid sequence
 * or a control character.
 */
#include "app/output/html_escape.h"

#include <cstdint>

namespace vantrel {

namespace {

const char* const kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at text[i] and its code point,
// or 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  size_t len;
  uint32_t min;
  if (c < 0x80) { cp = c; return 1; }
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  // A sequence cut short by the end of the text is rejected, so no byte past the end is read.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values above U+10FFFF and
  // surrogate halves.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_control(uint32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string r;
  r.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    size_t len = utf8_sequence(text, i, cp);
    if (len == 0 || is_control(cp)) {
      r += kReplacement;
      // A bad byte skips only itself, so a truncated E2 82 gives two U+FFFD. A valid control
      // sequence is skipped whole.
      i += len ? len : 1;
      continue;
    }
    switch (cp) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#x27;"; break;
      default: r.append(text.substr(i, len));
    }
    i += len;
  }
  return r;
}

}  // namespace vantrel
