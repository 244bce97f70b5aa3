// A bounds-checked DER reader: walks tag-length-value elements as views into
// the caller's buffer (no allocation per element, nothing read past the
// input, no exceptions) and decodes the primitive types X.509 uses.
//
//   der::Reader top(bytes);
//   auto cert = top.next();                    // nullopt: top.error() says why
//   der::Reader fields(cert->contents);
//   while (auto e = fields.next()) { ... }
//   if (fields.error()) ...
//
// Strictness: Mode::Strict (the default) enforces DER: minimal lengths and
// tag numbers, BOOLEAN 0x00/0xFF, zero BIT STRING padding bits, the character
// repertoire of each string type. Mode::Lenient accepts what libcrypto's
// decoder lets through in those places (long-form or zero-padded lengths,
// any non-zero BOOLEAN, set padding bits, 8-bit bytes in the ASCII string
// types, read as Latin-1). Both modes reject indefinite lengths, non-minimal
// INTEGERs and malformed OIDs, UTF-8, BMP/Universal strings and times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace vantrel::der {

using Bytes = std::span<const uint8_t>;

enum class Mode { Strict, Lenient };

inline constexpr uint8_t kUniversal = 0, kApplication = 1, kContext = 2, kPrivate = 3;

// Universal tag numbers.
namespace tag {
inline constexpr uint32_t Boolean = 1, Integer = 2, BitString = 3, OctetString = 4, Null = 5,
                          Oid = 6, Utf8String = 12, Sequence = 16, Set = 17, NumericString = 18,
                          PrintableString = 19, T61String = 20, IA5String = 22, UtcTime = 23,
                          GeneralizedTime = 24, VisibleString = 26, UniversalString = 28,
                          BmpString = 30;
}  // namespace tag

struct Element {
  uint8_t tag_class = kUniversal;  // kUniversal .. kPrivate
  bool constructed = false;
  uint32_t tag_number = 0;
  Bytes whole;     // identifier + length + contents, e.g. for digests and to-be-signed bytes
  Bytes contents;  // the value only

  bool is(uint8_t cls, uint32_t number) const { return tag_class == cls && tag_number == number; }
  bool is_universal(uint32_t number) const { return is(kUniversal, number); }
  // The two zero bytes that end an indefinite length; libcrypto's decoder
  // refuses them where it expects a field or an item of a list.
  bool is_end_of_contents() const {
    return tag_class == kUniversal && !constructed && tag_number == 0 && whole.size() == 2;
  }
};

// A value or a short static error text ("truncated length", ...).
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result failure(const char* why) { return Result(why, 0); }

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  // nullptr when ok().
  const char* error() const { return error_; }

 private:
  Result(const char* why, int) : error_(why) {}
  std::optional<T> value_;
  const char* error_ = nullptr;
};

// Reads consecutive elements from a buffer. After the first malformed
// element the reader stops: next() keeps returning nullopt and error() keeps
// the reason.
class Reader {
 public:
  explicit Reader(Bytes input, Mode mode = Mode::Strict) : input_(input), mode_(mode) {}

  bool at_end() const { return pos_ == input_.size(); }
  // nullopt at the end of the input or on a malformed element (see error()).
  std::optional<Element> next();
  // nullptr unless next() met a malformed element.
  const char* error() const { return error_; }
  // Bytes consumed so far.
  size_t offset() const { return pos_; }

 private:
  std::optional<Element> fail(const char* why);
  Bytes input_;
  size_t pos_ = 0;
  Mode mode_;
  const char* error_ = nullptr;
};

// Exactly one element filling all of `input` ("trailing data" otherwise).
Result<Element> read_single(Bytes input, Mode mode = Mode::Strict);

// Each read_* checks that the element is the universal, primitive type it
// decodes; the decode_* forms take bare contents, for IMPLICIT-tagged fields.

// INTEGER contents as big-endian two's complement (non-empty, minimal).
Result<Bytes> read_integer_bytes(const Element& e);
Result<Bytes> decode_integer_bytes(Bytes contents);
// INTEGER contents that fit in an int64_t.
Result<int64_t> to_small_int(Bytes integer_contents);

Result<bool> read_boolean(const Element& e, Mode mode = Mode::Strict);

struct BitString {
  Bytes bytes;              // the bits, most significant first
  uint8_t unused_bits = 0;  // 0..7, ignored low bits of the last byte
  // Unused bits without bytes (taken in lenient mode) leave no bits.
  size_t bit_count() const { return bytes.empty() ? 0 : bytes.size() * 8 - unused_bits; }
  // Bit i counted from the first (most significant) bit; false past the end.
  bool bit(size_t i) const {
    return i < bit_count() && ((bytes[i / 8] >> (7 - i % 8)) & 1) != 0;
  }
};
Result<BitString> read_bit_string(const Element& e, Mode mode = Mode::Strict);
Result<BitString> decode_bit_string(Bytes contents, Mode mode = Mode::Strict);

// Dotted text ("1.2.840.113549.1.1.11"); arcs of any size, as libcrypto takes them.
Result<std::string> read_oid(const Element& e);
Result<std::string> decode_oid(Bytes contents);

// True for the universal string types read_string understands.
bool is_string_tag(uint32_t tag_number);
// UTF8String, PrintableString, IA5String, NumericString, VisibleString,
// T61String (as Latin-1), BMPString (UCS-2) and UniversalString (UCS-4) as
// UTF-8. Malformed UTF-8 is an error, not replaced; NUL bytes are kept.
Result<std::string> read_string(const Element& e, Mode mode = Mode::Strict);
Result<std::string> decode_string(uint32_t tag_number, Bytes contents, Mode mode = Mode::Strict);

// UTCTime "YYMMDDHHMMSSZ" (YY < 50 is 20YY, else 19YY) or GeneralizedTime
// "YYYYMMDDHHMMSSZ" as seconds since 1970-01-01T00:00:00Z. No fractions, no
// offsets, no leap seconds, in either mode.
Result<int64_t> read_time(const Element& e);
Result<int64_t> decode_time(uint32_t tag_number, Bytes contents);

// Lower-case hex, two digits per byte, no separators.
std::string hex(Bytes bytes);

}  // namespace vantrel::der
