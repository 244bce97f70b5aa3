#include "app/formats/pem.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>
#include <string_view>

#include "app/core/openssl_util.h"

namespace vantrel {
namespace {

constexpr std::string_view kBeginLine = "-----BEGIN ", kBeginAfterLine = "\n-----BEGIN ";

constexpr std::array<int8_t, 256> kBase64 = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

// The regular layout: the BEGIN line, lines of 64 base64 characters, one
// last line of 4 to 64 (padding only at its end), the END line; LF or CRLF.
bool decode_regular(std::string_view text, std::string_view begin, std::string_view end, std::string& out) {
  if (text.substr(0, begin.size()) != begin) return false;
  size_t p = begin.size();
  auto line_end = [&](size_t at) -> size_t {  // index after the line break at `at`, or 0
    if (at < text.size() && text[at] == '\n') return at + 1;
    if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') return at + 2;
    return 0;
  };
  if (!(p = line_end(p))) return false;
  out.clear();
  out.reserve(text.size() * 3 / 4);
  bool last = false;
  for (;;) {
    if (text.substr(p, end.size()) == end) {
      size_t after = p + end.size();
      return !out.empty() && (after == text.size() || line_end(after) == text.size());
    }
    if (last) return false;
    size_t q = p;
    while (q < text.size() && kBase64[static_cast<unsigned char>(text[q])] >= 0) ++q;
    size_t pad = 0;
    while (q < text.size() && text[q] == '=' && pad < 2) ++q, ++pad;
    const size_t len = q - p;
    if (len == 0 || len > 64 || len % 4 != 0) return false;
    last = len < 64 || pad > 0;
    if (pad > 0 && len - pad < 2) return false;
    size_t next = line_end(q);
    if (!next) return false;
    // Whole quads (every character checked above) straight into the output,
    // then the padded one.
    const auto* src = reinterpret_cast<const unsigned char*>(text.data()) + p;
    const size_t whole = len / 4 - (pad > 0 ? 1 : 0);
    const size_t at = out.size();
    out.resize(at + whole * 3);
    char* dst = out.data() + at;
    auto digit = [&](size_t i) { return static_cast<uint32_t>(kBase64[src[i]]); };
    for (size_t k = 0; k < whole; ++k, src += 4, dst += 3) {
      const uint32_t v = digit(0) << 18 | digit(1) << 12 | digit(2) << 6 | digit(3);
      dst[0] = static_cast<char>(v >> 16);
      dst[1] = static_cast<char>(v >> 8);
      dst[2] = static_cast<char>(v);
    }
    if (pad > 0) {
      const uint32_t v = digit(0) << 18 | digit(1) << 12 | (pad == 1 ? digit(2) << 6 : 0);
      out += static_cast<char>(v >> 16);
      if (pad == 1) out += static_cast<char>(v >> 8);
    }
    p = next;
  }
}

}  // namespace

PemBody decode_pem(std::string_view text, const char* label) {
  PemBody body;
  const std::string begin = std::string("-----BEGIN ") + label + "-----";
  const std::string end = std::string("-----END ") + label + "-----";
  // libcrypto's reader takes the blocks in order, each BEGIN line at the
  // start of a line, and must read a block of another label before it can
  // skip it: only a text whose first BEGIN line is this label's is decoded here.
  size_t first = text.rfind(kBeginLine, 0) == 0 ? 0 : text.find(kBeginAfterLine);
  if (first != 0 && first != std::string_view::npos) ++first;
  const size_t at = text.find(begin);
  if (at != std::string_view::npos && at == first && decode_regular(text.substr(at), begin, end, body.bytes)) {
    body.ok = true;
    return body;
  }
  // Anything else: libcrypto's reader (headers, other line lengths, faults).
  body.bytes.clear();
  ERR_clear_error();
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  unsigned char* data = nullptr;
  long len = 0;
  char* name = nullptr;
  if (bio && PEM_bytes_read_bio(&data, &len, &name, label, bio.get(), nullptr, nullptr) == 1) {
    body.ok = true;
    body.bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    OPENSSL_free(data);
    OPENSSL_free(name);
    ERR_clear_error();
    return body;
  }
  body.error = openssl_error_text("invalid PEM block");
  return body;
}

}  // namespace vantrel
