/*
 * Decodes single DER or BER elements and the primitive values inside them. `Reader::next` walks
 * the input one tag-length-value element at a time, advancing `pos_`, and the first failure it
 * records in `error_` ends the walk. `Mode` chooses between strict DER rules and the leniency of
 * libcrypto's decoder. The value decoders take an element's contents and return a `Result`
 * carrying a failure text, and each `read_*` wrapper first checks for the universal tag and the
 * primitive form. Strings come out as UTF-8, and times as seconds since the epoch.
 */
#include "app/analysis/der.h"

#include <cstdint>
#include <vector>

namespace vantrel::der {

// Because `next` checks `error_` before anything else, one failure is sticky: every later call
// returns nullopt, and `error()` still reports the first reason.
std::optional<Element> Reader::fail(const char* why) {
  error_ = why;
  return std::nullopt;
}

// Returns nullopt both at the end of input and on failure. Callers tell the two apart through
// `error()`.
std::optional<Element> Reader::next() {
  if (error_ != nullptr || at_end()) return std::nullopt;
  const size_t start = pos_;
  const size_t size = input_.size();
  size_t p = pos_;

  // Identifier octets.
  const uint8_t first = input_[p++];
  Element e;
  e.tag_class = static_cast<uint8_t>(first >> 6);
  e.constructed = (first & 0x20) != 0;
  // The low five bits hold the tag number. The value 0x1f means the real number follows in
  // base-128 digits.
  e.tag_number = first & 0x1f;
  if (e.tag_number == 0x1f) {
    // High tag number: base-128 digits, the last without bit 8.
    uint32_t number = 0;
    bool first_digit = true;
    for (;;) {
      if (p == size) return fail("truncated tag");
      const uint8_t b = input_[p++];
      // A first digit of 0x80 is a leading zero digit, which only Strict mode refuses.
      if (first_digit && b == 0x80 && mode_ == Mode::Strict) return fail("non-minimal tag number");
      first_digit = false;
      // The guard runs before the shift, so `number << 7` can never drop bits out of 32: any value
      // above 0x1FFFFFF is refused.
      if (number > (UINT32_MAX >> 7)) return fail("tag number too large");
      number = (number << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    // A number below 31 should have used the one-octet form.
    if (number < 0x1f && mode_ == Mode::Strict) return fail("non-minimal tag number");
    e.tag_number = number;
  }

  // Length octets.
  if (p == size) return fail("truncated length");
  const uint8_t lead = input_[p++];
  uint64_t length = lead;
  // Indefinite lengths are refused at this level, in both modes.
  if (lead == 0x80) return fail(e.constructed ? "indefinite length" : "indefinite length on a primitive element");
  if (lead > 0x80) {
    // The low seven bits count the length octets. Checking them against the bytes left prevents a
    // read past the input.
    const size_t count = lead & 0x7f;
    if (count > size - p) return fail("truncated length");
    length = 0;
    size_t significant = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = input_[p++];
      // Leading zero octets do not count as significant, so in Lenient mode 84 00 00 00 05 yields
      // a length of 5.
      if (significant == 0 && b == 0) {
        if (mode_ == Mode::Strict) return fail("non-minimal length");
        continue;  // leading zero octets, as libcrypto tolerates
      }
      // Nine or more significant octets cannot fit in 64 bits.
      if (++significant > sizeof(uint64_t)) return fail("length overflow");
      length = (length << 8) | b;
    }
    // Strict mode: a length below 128 needs the short form, so 81 05 is refused.
    if (length < 0x80 && mode_ == Mode::Strict) return fail("non-minimal length");
    // libcrypto's decoder wants a byte after a long-form length: an empty
    // element so written at the very end of its enclosing one is refused.
    if (p == size) return fail("truncated length");
    if (length > static_cast<uint64_t>(INT64_MAX)) return fail("length overflow");  // libcrypto's limit
  }
  // Comparing against `size - p` rather than `p + length` avoids overflow when the length is huge.
  if (length > size - p) return fail("element runs past its end");

  const size_t n = static_cast<size_t>(length);
  e.contents = input_.subspan(p, n);
  // `whole` spans the identifier, length and contents octets. `contents` spans the value alone.
  e.whole = input_.subspan(start, p + n - start);
  pos_ = p + n;
  return e;
}

// Succeeds only when exactly one element fills the input. Empty input fails with "no element".
Result<Element> read_single(Bytes input, Mode mode) {
  Reader r(input, mode);
  auto e = r.next();
  if (!e) return Result<Element>::failure(r.error() ? r.error() : "no element");
  if (!r.at_end()) return Result<Element>::failure("trailing data");
  return *e;
}

namespace {

// The element's universal primitive type is `number`, or a failure text.
const char* check_type(const Element& e, uint32_t number, const char* mismatch) {
  // Returns nullptr when the type matches. Otherwise it returns the failure text.
  if (!e.is_universal(number)) return mismatch;
  if (e.constructed) return "constructed encoding of a primitive type";
  return nullptr;
}

// Writes 1 to 4 UTF-8 bytes. For example, U+00E9 becomes C3 A9. The callers here pass only code
// points up to 0x10FFFF and never surrogates.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

bool is_surrogate(uint32_t cp) { return cp >= 0xd800 && cp <= 0xdfff; }

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(Bytes s) {
  // The lead byte fixes the number of continuation bytes and the smallest code point allowed. An
  // overlong form such as C0 80 decodes to 0, which is below 0x80, and is refused.
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = s[i];
    size_t extra;
    uint32_t cp, min;
    if (b < 0x80) { ++i; continue; }
    if ((b & 0xe0) == 0xc0) { extra = 1; cp = b & 0x1f; min = 0x80; }
    else if ((b & 0xf0) == 0xe0) { extra = 2; cp = b & 0x0f; min = 0x800; }
    else if ((b & 0xf8) == 0xf0) { extra = 3; cp = b & 0x07; min = 0x10000; }
    else return false;
    // The sequence runs past the end of the input. `i < size` keeps the subtraction non-negative.
    if (extra > s.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || is_surrogate(cp)) return false;
    i += extra + 1;
  }
  return true;
}

// The PrintableString alphabet: letters, digits, space and the listed punctuation.
bool printable_char(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.':
    case '/': case ':': case '=': case '?':
      return true;
    default:
      return false;
  }
}

// Assumes two ASCII digits. `decode_time` checks them before calling.
int two_digits(Bytes s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Counting years from March puts the leap day last. Each 400-year era is 146097 days, and 719468
  // is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01, y=1969, era=4, yoe=369 and
  // doy=306, which gives 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Minimal two's complement means the first nine bits are neither all zero nor all one. So 00 7F is
// refused, 00 80 is kept as 128, and FF 80 is refused.
Result<Bytes> decode_integer_bytes(Bytes c) {
  if (c.empty()) return Result<Bytes>::failure("empty INTEGER");
  if (c.size() > 1 && ((c[0] == 0x00 && (c[1] & 0x80) == 0) || (c[0] == 0xff && (c[1] & 0x80) != 0)))
    return Result<Bytes>::failure("non-minimal INTEGER");
  return c;
}

Result<Bytes> read_integer_bytes(const Element& e) {
  if (const char* why = check_type(e, tag::Integer, "not an INTEGER")) return Result<Bytes>::failure(why);
  return decode_integer_bytes(e.contents);
}

// Sign extension starts from all ones for a negative value and shifts each byte in. For example,
// FF 7F gives -129. Eight bytes shift the fill out entirely.
Result<int64_t> to_small_int(Bytes c) {
  auto checked = decode_integer_bytes(c);
  if (!checked) return Result<int64_t>::failure(checked.error());
  if (c.size() > 8) return Result<int64_t>::failure("INTEGER too large");
  uint64_t v = (c[0] & 0x80) ? UINT64_MAX : 0;  // sign extension
  for (uint8_t b : c) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

// In Lenient mode, any nonzero octet reads as true.
Result<bool> read_boolean(const Element& e, Mode mode) {
  if (const char* why = check_type(e, tag::Boolean, "not a BOOLEAN")) return Result<bool>::failure(why);
  if (e.contents.size() != 1) return Result<bool>::failure("BOOLEAN is not one octet");
  const uint8_t b = e.contents[0];
  if (mode == Mode::Strict && b != 0x00 && b != 0xff) return Result<bool>::failure("BOOLEAN neither 0x00 nor 0xFF");
  return b != 0;
}

// The mask `(1 << unused) - 1` covers the padding bits. With 3 unused bits it is 0x07, so a last
// byte of A8 passes and A9 fails.
Result<BitString> decode_bit_string(Bytes c, Mode mode) {
  if (c.empty()) return Result<BitString>::failure("BIT STRING without unused-bits octet");
  BitString bits;
  bits.unused_bits = c[0];
  bits.bytes = c.subspan(1);
  if (bits.unused_bits > 7) return Result<BitString>::failure("BIT STRING unused bits over 7");
  // libcrypto's decoder takes unused bits with no bytes; DER does not.
  if (mode == Mode::Strict && bits.bytes.empty() && bits.unused_bits != 0)
    return Result<BitString>::failure("unused bits in an empty BIT STRING");
  if (mode == Mode::Strict && !bits.bytes.empty() &&
      (bits.bytes.back() & ((1u << bits.unused_bits) - 1)) != 0)
    return Result<BitString>::failure("BIT STRING padding bits not zero");
  return bits;
}

Result<BitString> read_bit_string(const Element& e, Mode mode) {
  if (const char* why = check_type(e, tag::BitString, "not a BIT STRING")) return Result<BitString>::failure(why);
  return decode_bit_string(e.contents, mode);
}

namespace {

// Decimal text of a subidentifier too large for 64 bits, given as its
// base-128 digits, less `minus` (the first arcs packed into it).
std::string big_arc_text(Bytes digits, uint32_t minus) {
  // Each base-128 digit multiplies the number by 128 and adds the digit, with carries between
  // limbs. The subtraction afterwards borrows from higher limbs, and is used to remove the 80
  // packed into a large first subidentifier.
  constexpr uint32_t kBase = 1000000000;  // limbs of nine decimal digits, least significant first
  std::vector<uint32_t> limbs{0};
  for (uint8_t d : digits) {
    uint64_t carry = d & 0x7f;
    for (auto& limb : limbs) {
      const uint64_t v = uint64_t{limb} * 128 + carry;
      limb = static_cast<uint32_t>(v % kBase);
      carry = v / kBase;
    }
    if (carry != 0) limbs.push_back(static_cast<uint32_t>(carry));
  }
  for (size_t k = 0; minus != 0 && k < limbs.size(); ++k) {
    if (limbs[k] >= minus) {
      limbs[k] -= minus;
      minus = 0;
    } else {
      limbs[k] = limbs[k] + kBase - minus;
      minus = 1;
    }
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  std::string out = std::to_string(limbs.back());
  // Inner limbs are padded to nine digits, so the limbs {5, 1} print as 1000000005.
  for (size_t k = limbs.size() - 1; k-- > 0;) {
    const std::string part = std::to_string(limbs[k]);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

}  // namespace

Result<std::string> decode_oid(Bytes c) {
  using R = Result<std::string>;
  if (c.empty()) return R::failure("empty OID");
  // The final byte must close an arc. A byte of 0x80 opening an arc is a non-minimal leading zero.
  if ((c.back() & 0x80) != 0) return R::failure("truncated OID arc");
  std::string out;
  out.reserve(c.size() * 3);
  size_t i = 0;
  bool first = true;
  while (i < c.size()) {
    if (c[i] == 0x80) return R::failure("non-minimal OID arc");
    const size_t start = i;
    uint64_t arc = 0;
    bool big = false;
    for (;;) {
      const uint8_t b = c[i++];
      // `big` marks an arc over 64 bits. Its `arc` value is then discarded, and the decimal text
      // is rebuilt from the raw digits.
      big = big || arc > (UINT64_MAX >> 7);
      arc = (arc << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    if (first) {
      // The first subidentifier packs two arcs: 40 * first + second, first in 0..2.
      const uint64_t top = big ? 2 : arc < 40 ? 0 : arc < 80 ? 1 : 2;
      out += static_cast<char>('0' + top);
      out += '.';
      out += big ? big_arc_text(c.subspan(start, i - start), 80) : std::to_string(arc - top * 40);
      first = false;
    } else {
      out += '.';
      out += big ? big_arc_text(c.subspan(start, i - start), 0) : std::to_string(arc);
    }
  }
  return out;
}

Result<std::string> read_oid(const Element& e) {
  if (const char* why = check_type(e, tag::Oid, "not an OBJECT IDENTIFIER")) return Result<std::string>::failure(why);
  return decode_oid(e.contents);
}

bool is_string_tag(uint32_t t) {
  switch (t) {
    case tag::Utf8String: case tag::PrintableString: case tag::IA5String: case tag::NumericString:
    case tag::VisibleString: case tag::T61String: case tag::BmpString: case tag::UniversalString:
      return true;
    default:
      return false;
  }
}

// Every result is UTF-8. BMPString is read as big-endian 2-byte units, refusing surrogates, so no
// surrogate pairs are joined. UniversalString is read as 4-byte units.
Result<std::string> decode_string(uint32_t t, Bytes c, Mode mode) {
  using R = Result<std::string>;
  std::string out;
  switch (t) {
    case tag::Utf8String:
      if (!valid_utf8(c)) return R::failure("invalid UTF-8");
      return std::string(c.begin(), c.end());
    case tag::BmpString:
      if (c.size() % 2 != 0) return R::failure("BMPString length not a multiple of 2");
      out.reserve(c.size());
      for (size_t i = 0; i < c.size(); i += 2) {
        const uint32_t cp = (uint32_t(c[i]) << 8) | c[i + 1];
        if (is_surrogate(cp)) return R::failure("surrogate in BMPString");
        put_utf8(out, cp);
      }
      return out;
    case tag::UniversalString:
      if (c.size() % 4 != 0) return R::failure("UniversalString length not a multiple of 4");
      out.reserve(c.size());
      for (size_t i = 0; i < c.size(); i += 4) {
        const uint32_t cp = (uint32_t(c[i]) << 24) | (uint32_t(c[i + 1]) << 16) |
                            (uint32_t(c[i + 2]) << 8) | c[i + 3];
        if (cp > 0x10ffff || is_surrogate(cp)) return R::failure("invalid code point in UniversalString");
        put_utf8(out, cp);
      }
      return out;
    case tag::T61String:
      // T61String, and the ASCII types in Lenient mode, map each byte to the same code point, so
      // E9 becomes C3 A9.
      break;  // Latin-1, as libcrypto reads it, in both modes
    case tag::PrintableString: case tag::IA5String: case tag::NumericString: case tag::VisibleString:
      if (mode == Mode::Strict) {
        for (uint8_t b : c) {
          // VisibleString is the last case: bytes 0x20 to 0x7E.
          const bool fits = t == tag::PrintableString ? printable_char(b)
                            : t == tag::IA5String     ? b < 0x80
                            : t == tag::NumericString ? (b >= '0' && b <= '9') || b == ' '
                                                      : b >= 0x20 && b < 0x7f;
          if (!fits) return R::failure("character not allowed in this string type");
        }
        return std::string(c.begin(), c.end());
      }
      break;  // Lenient: any octet, 8-bit ones read as Latin-1
    default:
      return R::failure("not a string type");
  }
  out.reserve(c.size() * 2);
  for (uint8_t b : c) put_utf8(out, b);
  return out;
}

Result<std::string> read_string(const Element& e, Mode mode) {
  if (e.tag_class != kUniversal || !is_string_tag(e.tag_number)) return Result<std::string>::failure("not a string type");
  if (e.constructed) return Result<std::string>::failure("constructed encoding of a primitive type");
  return decode_string(e.tag_number, e.contents, mode);
}

// Only whole seconds with a trailing Z are accepted: no fractions and no offsets. Two-digit years
// from 00 to 49 map to 20xx and from 50 to 99 map to 19xx, so 491231235959Z falls in 2049.
Result<int64_t> decode_time(uint32_t t, Bytes c) {
  using R = Result<int64_t>;
  size_t year_digits;
  if (t == tag::UtcTime) {
    if (c.size() != 13) return R::failure("UTCTime is not YYMMDDHHMMSSZ");
    year_digits = 2;
  } else if (t == tag::GeneralizedTime) {
    if (c.size() != 15) return R::failure("GeneralizedTime is not YYYYMMDDHHMMSSZ");
    year_digits = 4;
  } else {
    return R::failure("not a time type");
  }
  if (c.back() != 'Z') return R::failure("time does not end in Z");
  // Every character except the final Z must be a digit.
  for (size_t i = 0; i + 1 < c.size(); ++i)
    if (c[i] < '0' || c[i] > '9') return R::failure("non-digit in time");

  int64_t year;
  if (year_digits == 2) {
    const int yy = two_digits(c, 0);
    year = yy < 50 ? 2000 + yy : 1900 + yy;
  } else {
    year = two_digits(c, 0) * 100 + two_digits(c, 2);
  }
  const size_t k = year_digits;
  const int month = two_digits(c, k), day = two_digits(c, k + 2), hour = two_digits(c, k + 4),
            minute = two_digits(c, k + 6), second = two_digits(c, k + 8);
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return R::failure("month out of range");
  // February gets 29 days in leap years: 2000 qualifies, 1900 does not.
  const int days = kDaysIn[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  if (day < 1 || day > days) return R::failure("day out of range");
  if (hour > 23) return R::failure("hour out of range");
  if (minute > 59) return R::failure("minute out of range");
  if (second > 59) return R::failure("second out of range");
  // For example, 700102000000Z is day 1 at midnight, which gives 86400.
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

Result<int64_t> read_time(const Element& e) {
  if (e.tag_class != kUniversal) return Result<int64_t>::failure("not a time type");
  if (e.constructed) return Result<int64_t>::failure("constructed encoding of a primitive type");
  return decode_time(e.tag_number, e.contents);
}

// Lowercase hex, two characters per byte, with no separators.
std::string hex(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace vantrel::der
