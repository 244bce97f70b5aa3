/*
 * Exercises the DER reader and its value decoders. A Reader walks sibling elements in a byte view,
 * handing out Elements whose whole and contents are views into the input, and stops for good at
 * its first error; read_single wants exactly one element. Strict mode refuses non-minimal lengths,
 * tag numbers and some value encodings that Lenient mode accepts. The decoders for integers,
 * booleans, bit strings, object identifiers, strings and times return either a value or an error
 * text, and several tests feed them libcrypto's own encodings to check agreement. A last test
 * walks every prefix and thousands of random mutations of a minted certificate to check that every
 * view stays inside its buffer.
 */
#include "app/analysis/der.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cert_factory.h"

namespace vantrel::der {
namespace {

using Buf = std::vector<uint8_t>;

// Bytes from hex text; spaces are ignored.
Buf unhex(std::string_view text) {
  // Reads two hex digits per byte; anything above '9' is folded to lower case and taken as a
  // letter, so "AB" and "ab" both give 0xab, and a trailing odd digit is dropped.
  Buf out;
  int hi = -1;
  for (char ch : text) {
    if (ch == ' ') continue;
    const int v = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

Buf bytes_of(std::string_view s) { return Buf(s.begin(), s.end()); }

Buf cat(Buf a, const Buf& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An element built from identifier+length hex and `n` filler content bytes.
Buf with_filler(std::string_view head, size_t n) { return cat(unhex(head), Buf(n, 0x5a)); }

// Only the tag number and contents are set; the other fields keep Element's defaults, which the
// tests below rely on reading as a universal, primitive element.
Element prim(uint32_t number, const Buf& contents) {
  Element e;
  e.tag_number = number;
  e.contents = contents;
  return e;
}

// Buffers that own the DER libcrypto produced.
template <class T, class F>
Buf i2d_buf(T* obj, F i2d) {
  // With a null output pointer the i2d function allocates the buffer itself; its bytes are copied
  // and the allocation freed, and a length of zero or less yields an empty buffer.
  unsigned char* p = nullptr;
  const int n = i2d(obj, &p);
  if (n <= 0) return {};
  Buf out(p, p + n);
  OPENSSL_free(p);
  return out;
}

// ---- lengths and tags -------------------------------------------------------

TEST(DerReader, LengthEncodings) {
  struct Case {
    const char* name;
    Buf input;
    const char* strict_error;   // nullptr: accepted
    const char* lenient_error;
    size_t contents_size;
  };
  // Worked lengths: 81 80 says one length octet follows, giving 128; 82 01 00 gives 256; 81 05
  // spends the long form on 5, which Strict refuses as non-minimal; 89 announces nine octets, over
  // 64 bits; 88 80 00 … passes the largest signed 64-bit value; 88 7f ff … fits but reaches far
  // past the input; ff would announce 127 octets, and only one is there.
  const Case cases[] = {
      {"empty contents", unhex("04 00"), nullptr, nullptr, 0},
      {"short form max", with_filler("04 7f", 127), nullptr, nullptr, 127},
      {"long form 128", with_filler("04 81 80", 128), nullptr, nullptr, 128},
      {"long form 256", with_filler("04 82 01 00", 256), nullptr, nullptr, 256},
      {"long form for a short length", with_filler("04 81 05", 5), "non-minimal length", nullptr, 5},
      // libcrypto's decoder wants a byte after a long-form length (see below).
      {"zero length in long form, at the end", unhex("04 81 00"), "non-minimal length", "truncated length", 0},
      {"leading zero length octet", with_filler("04 82 00 85", 0x85), "non-minimal length", nullptr, 0x85},
      {"many leading zeros", with_filler("04 8a 00 00 00 00 00 00 00 00 00 03", 3), "non-minimal length",
       nullptr, 3},
      {"indefinite", unhex("30 80 00 00"), "indefinite length", "indefinite length", 0},
      {"indefinite, primitive", unhex("04 80 00 00"), "indefinite length on a primitive element",
       "indefinite length on a primitive element", 0},
      {"no length octet", unhex("04"), "truncated length", "truncated length", 0},
      {"long form without its octets", unhex("04 81"), "truncated length", "truncated length", 0},
      {"long form cut short", unhex("04 83 01 00"), "truncated length", "truncated length", 0},
      {"reserved 0xff lead", unhex("04 ff 01"), "truncated length", "truncated length", 0},
      {"nine significant octets", unhex("04 89 01 00 00 00 00 00 00 00 00"), "length overflow",
       "length overflow", 0},
      {"eight octets, far past the end", unhex("04 88 7f ff ff ff ff ff ff 00 00"), "element runs past its end",
       "element runs past its end", 0},
      {"eight octets, past the largest signed length", unhex("04 88 80 00 00 00 00 00 00 00 00"), "length overflow",
       "length overflow", 0},
      {"eight octets, nothing after them", unhex("04 88 ff ff ff ff ff ff ff ff"), "truncated length",
       "truncated length", 0},
      {"one byte missing", unhex("04 03 01 02"), "element runs past its end", "element runs past its end", 0},
      {"long form one byte missing", with_filler("04 81 80", 127), "element runs past its end",
       "element runs past its end", 0},
  };
  for (const auto& c : cases) {
    // Each case runs in both modes; a null expected error means that mode must read the whole
    // input as one element.
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::Strict ? " (strict)" : " (lenient)"));
      const char* want_error = mode == Mode::Strict ? c.strict_error : c.lenient_error;
      Reader r(c.input, mode);
      auto e = r.next();
      if (want_error) {
        EXPECT_FALSE(e);
        ASSERT_NE(r.error(), nullptr);
        EXPECT_STREQ(r.error(), want_error);
        // A refused read leaves the offset at the start of the failing element.
        EXPECT_EQ(r.offset(), 0u);
      } else {
        ASSERT_TRUE(e) << r.error();
        EXPECT_EQ(e->contents.size(), c.contents_size);
        // whole must begin at the input's first byte and contents must end at its last, so both
        // are views into the input rather than copies.
        EXPECT_EQ(e->whole.data(), c.input.data());
        EXPECT_EQ(e->whole.size(), c.input.size());
        EXPECT_EQ(e->contents.data() + e->contents.size(), c.input.data() + c.input.size());
        EXPECT_TRUE(r.at_end());
      }
    }
  }
  // A zero length in long form is read leniently when a byte follows.
  const Buf two = unhex("04 81 00 05 00");
  // The long-form zero is refused at the end of input in either mode, but here 05 00 follows it,
  // so Lenient reads an empty element and then a second one.
  Reader r(two, Mode::Lenient);
  auto first = r.next();
  ASSERT_TRUE(first) << r.error();
  EXPECT_TRUE(first->contents.empty());
  EXPECT_TRUE(r.next());
  EXPECT_TRUE(r.at_end());
}

TEST(DerReader, IdentifierOctets) {
  struct Case {
    const char* name;
    Buf input;
    const char* strict_error;
    const char* lenient_error;
    uint8_t cls;
    bool constructed;
    uint32_t number;
  };
  // Worked tags: 9f is context class with all five low bits set, so the number follows in base-128
  // digits, 81 00 giving 128; bf 8f ff ff ff 7f carries 4 + 4×7 = 32 one-bits, 2^32-1; 1f 90 80 80
  // 80 00 is 2^32 and too large. Strict also refuses a leading zero digit or the high form for a
  // number below 31.
  const Case cases[] = {
      {"universal constructed SEQUENCE", unhex("30 00"), nullptr, nullptr, kUniversal, true, 16},
      {"application primitive", unhex("42 00"), nullptr, nullptr, kApplication, false, 2},
      {"context constructed [3]", unhex("a3 00"), nullptr, nullptr, kContext, true, 3},
      {"private [1]", unhex("c1 00"), nullptr, nullptr, kPrivate, false, 1},
      {"low tag 30", unhex("1e 00"), nullptr, nullptr, kUniversal, false, 30},
      {"high tag 31", unhex("1f 1f 00"), nullptr, nullptr, kUniversal, false, 31},
      {"high tag 128, two digits", unhex("9f 81 00 00"), nullptr, nullptr, kContext, false, 128},
      {"high tag 2^32-1", unhex("bf 8f ff ff ff 7f 00"), nullptr, nullptr, kContext, true, 0xffffffffu},
      {"high tag 2^32", unhex("1f 90 80 80 80 00 00"), "tag number too large", "tag number too large", 0,
       false, 0},
      {"high tag with a leading zero digit", unhex("1f 80 21 00"), "non-minimal tag number", nullptr,
       kUniversal, false, 0x21},
      {"high form for a low number", unhex("1f 05 00"), "non-minimal tag number", nullptr, kUniversal, false, 5},
      {"high tag without digits", unhex("1f"), "truncated tag", "truncated tag", 0, false, 0},
      {"high tag cut mid-number", unhex("1f 81"), "truncated tag", "truncated tag", 0, false, 0},
      {"high tag without length", unhex("1f 81 00"), "truncated length", "truncated length", 0, false, 0},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::Strict ? " (strict)" : " (lenient)"));
      const char* want_error = mode == Mode::Strict ? c.strict_error : c.lenient_error;
      Reader r(c.input, mode);
      auto e = r.next();
      if (want_error) {
        EXPECT_FALSE(e);
        EXPECT_STREQ(r.error(), want_error);
      } else {
        ASSERT_TRUE(e) << r.error();
        EXPECT_EQ(e->tag_class, c.cls);
        EXPECT_EQ(e->constructed, c.constructed);
        EXPECT_EQ(e->tag_number, c.number);
        EXPECT_EQ(e->whole.size(), c.input.size());
      }
    }
  }
}

TEST(DerReader, WalksSiblingsAndStopsForGoodAtTheFirstError) {
  // Three siblings fill nine bytes, an INTEGER, a two-byte OCTET STRING and a NULL; the fourth
  // element claims five content bytes with one left, so it fails, and later calls repeat the same
  // error without moving the offset.
  const Buf input = unhex("02 01 05  04 02 aa bb  05 00  04 05 01");
  Reader r(input);
  auto a = r.next();
  auto b = r.next();
  auto c = r.next();
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->is_universal(tag::Integer));
  EXPECT_EQ(hex(b->contents), "aabb");
  EXPECT_EQ(b->whole.data(), input.data() + 3);  // a view, not a copy
  EXPECT_EQ(hex(b->whole), "0402aabb");
  EXPECT_TRUE(c->is_universal(tag::Null));
  EXPECT_EQ(r.offset(), 9u);
  EXPECT_FALSE(r.next());
  EXPECT_STREQ(r.error(), "element runs past its end");
  EXPECT_FALSE(r.next());
  EXPECT_STREQ(r.error(), "element runs past its end");
  EXPECT_EQ(r.offset(), 9u);

  // An empty input is at its end without an error: reaching the end is not a failure.
  Reader empty{Bytes{}};
  EXPECT_TRUE(empty.at_end());
  EXPECT_FALSE(empty.next());
  EXPECT_EQ(empty.error(), nullptr);
}

TEST(DerReader, ReadSingleWantsExactlyOneElement) {
  // read_single reads strictly by default, as the non-minimal length shows, and refuses trailing
  // bytes, empty input and an element that runs past the end.
  EXPECT_TRUE(read_single(unhex("30 03 02 01 00")));
  EXPECT_STREQ(read_single(unhex("30 03 02 01 00 00")).error(), "trailing data");
  EXPECT_STREQ(read_single(Buf{}).error(), "no element");
  EXPECT_STREQ(read_single(unhex("30 04 02 01 00")).error(), "element runs past its end");
  EXPECT_STREQ(read_single(unhex("30 81 03 02 01 00")).error(), "non-minimal length");
  EXPECT_TRUE(read_single(unhex("30 81 03 02 01 00"), Mode::Lenient));
}

// ---- primitive values -------------------------------------------------------

TEST(DerValues, Integers) {
  struct Case {
    const char* contents;
    const char* error;  // from decode_integer_bytes / to_small_int
    int64_t value;
  };
  // Contents are minimal two's complement: 80 alone is -128, so 128 needs a leading 00, and a
  // leading 00 before a byte below 80, or ff before a byte of 80 or more, is non-minimal; more
  // than eight bytes is too large for an int64_t.
  const Case cases[] = {
      {"00", nullptr, 0},
      {"01", nullptr, 1},
      {"7f", nullptr, 127},
      {"00 80", nullptr, 128},
      {"80", nullptr, -128},
      {"ff", nullptr, -1},
      {"ff 7f", nullptr, -129},
      {"01 00", nullptr, 256},
      {"7f ff ff ff ff ff ff ff", nullptr, INT64_MAX},
      {"80 00 00 00 00 00 00 00", nullptr, INT64_MIN},
      {"00 80 00 00 00 00 00 00 00", "INTEGER too large", 0},
      {"ff 7f ff ff ff ff ff ff ff", "INTEGER too large", 0},
      {"", "empty INTEGER", 0},
      {"00 00", "non-minimal INTEGER", 0},
      {"00 7f", "non-minimal INTEGER", 0},
      {"ff 80", "non-minimal INTEGER", 0},
      {"ff ff", "non-minimal INTEGER", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    const Buf contents = unhex(c.contents);
    auto v = to_small_int(contents);
    if (c.error) {
      EXPECT_STREQ(v.error(), c.error);
    } else {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*v, c.value);
    }
    // The byte view is checked for encoding only, not size.
    const bool encoding_ok = !c.error || std::strcmp(c.error, "INTEGER too large") == 0;
    auto b = read_integer_bytes(prim(tag::Integer, contents));
    EXPECT_EQ(bool(b), encoding_ok);
    if (b) {
      EXPECT_EQ(b->data(), contents.data());
    }
  }
  Element wrong = prim(tag::Boolean, unhex("01"));
  EXPECT_STREQ(read_integer_bytes(wrong).error(), "not an INTEGER");
  Element constructed = prim(tag::Integer, unhex("01"));
  constructed.constructed = true;
  EXPECT_STREQ(read_integer_bytes(constructed).error(), "constructed encoding of a primitive type");
  // An implicitly tagged [2] is refused by read_integer_bytes for its tag, while
  // decode_integer_bytes on the same contents succeeds, since only the former looks at the tag.
  Element implicit = prim(2, unhex("01"));
  implicit.tag_class = kContext;
  EXPECT_FALSE(read_integer_bytes(implicit));
  EXPECT_TRUE(decode_integer_bytes(implicit.contents));
}

TEST(DerValues, Booleans) {
  struct Case {
    const char* contents;
    const char* strict_error;
    const char* lenient_error;
    bool value;
  };
  // Lenient takes any single nonzero octet as true; a length of exactly one octet is required in
  // both modes.
  const Case cases[] = {
      {"00", nullptr, nullptr, false},
      {"ff", nullptr, nullptr, true},
      {"01", "BOOLEAN neither 0x00 nor 0xFF", nullptr, true},
      {"", "BOOLEAN is not one octet", "BOOLEAN is not one octet", false},
      {"00 00", "BOOLEAN is not one octet", "BOOLEAN is not one octet", false},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      SCOPED_TRACE(std::string(c.contents) + (mode == Mode::Strict ? " strict" : " lenient"));
      const Buf contents = unhex(c.contents);
      auto v = read_boolean(prim(tag::Boolean, contents), mode);
      const char* err = mode == Mode::Strict ? c.strict_error : c.lenient_error;
      if (err) {
        EXPECT_STREQ(v.error(), err);
      } else {
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(*v, c.value);
      }
    }
  }
}

TEST(DerValues, BitStrings) {
  struct Case {
    const char* contents;
    const char* strict_error;
    const char* lenient_error;
    size_t bit_count;
    const char* set_bits;  // '1' per set bit over bit_count + 2 positions
  };
  // The first octet counts unused bits at the end, so bit_count is 8 × (content bytes − 1) minus
  // it: 07 80 80 holds 16 − 7 = 9 bits, with bits 0 and 8 set, counting from the top bit of the
  // first byte. In 01 01 the set bit lies in the padding, which Strict refuses and Lenient reads
  // as 0.
  const Case cases[] = {
      {"00", nullptr, nullptr, 0, "00"},
      {"00 ff", nullptr, nullptr, 8, "1111111100"},
      {"05 a0", nullptr, nullptr, 3, "10100"},       // digitalSignature, keyEncipherment
      {"07 80 80", nullptr, nullptr, 9, "10000000100"},  // ... and decipherOnly
      {"06 c0", nullptr, nullptr, 2, "1100"},
      {"01 01", "BIT STRING padding bits not zero", nullptr, 7, "000000000"},
      {"07", "unused bits in an empty BIT STRING", nullptr, 0, "00"},
      {"08 00", "BIT STRING unused bits over 7", "BIT STRING unused bits over 7", 0, ""},
      {"", "BIT STRING without unused-bits octet", "BIT STRING without unused-bits octet", 0, ""},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      SCOPED_TRACE(std::string(c.contents) + (mode == Mode::Strict ? " strict" : " lenient"));
      const Buf contents = unhex(c.contents);
      auto v = read_bit_string(prim(tag::BitString, contents), mode);
      const char* err = mode == Mode::Strict ? c.strict_error : c.lenient_error;
      if (err) {
        EXPECT_STREQ(v.error(), err);
        continue;
      }
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->bit_count(), c.bit_count);
      std::string bits;
      for (size_t i = 0; i < std::strlen(c.set_bits); ++i) bits += v->bit(i) ? '1' : '0';
      EXPECT_EQ(bits, c.set_bits);  // padding bits and positions past the end read as 0
    }
  }
}

TEST(DerValues, ObjectIdentifiers) {
  struct Case {
    const char* contents;
    const char* text;  // or the error
    bool ok;
  };
  // The first octet packs two arcs as 40 × first + second while below 80, and from 80 on belongs
  // to arc 2: 28 is 40, giving 1.0, and 88 37 is the digits 8 and 55, 8 × 128 + 55 = 1079, minus
  // 80 giving 2.999. A base-128 arc may not start with the digit 80.
  const Case cases[] = {
      {"2a 86 48 86 f7 0d 01 01 0b", "1.2.840.113549.1.1.11", true},
      {"55 04 03", "2.5.4.3", true},
      {"00", "0.0", true},
      {"27", "0.39", true},
      {"28", "1.0", true},
      {"4f", "1.39", true},
      {"50", "2.0", true},
      {"88 37 01", "2.999.1", true},
      {"2a 81 ff ff ff ff ff ff ff ff 7f", "1.2.18446744073709551615", true},
      {"81 ff ff ff ff ff ff ff ff 7f", "2.18446744073709551535", true},
      // Arcs beyond 64 bits, as libcrypto prints them.
      {"2a 82 80 80 80 80 80 80 80 80 00", "1.2.18446744073709551616", true},
      {"82 80 80 80 80 80 80 80 80 00", "2.18446744073709551536", true},
      {"2a 81 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 00", "1.2.10889035741470030830827987437816582766592",
       true},
      {"", "empty OID", false},
      {"2a 86", "truncated OID arc", false},
      {"2a 80 01", "non-minimal OID arc", false},
      {"80 01", "non-minimal OID arc", false},
  };
  // Arcs are kept as decimal text, so values of 64 bits and more print exactly: 81 ff ff ff ff ff
  // ff ff ff 7f is 2^64 − 1, and 2.18446744073709551535 is that less 80.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    auto v = read_oid(prim(tag::Oid, unhex(c.contents)));
    if (c.ok) {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*v, c.text);
    } else {
      EXPECT_STREQ(v.error(), c.text);
    }
  }
  EXPECT_STREQ(read_oid(prim(tag::OctetString, unhex("2a"))).error(), "not an OBJECT IDENTIFIER");
}

TEST(DerValues, Strings) {
  // UTF-8 that is not well-formed is an error (no replacement characters), so
  // a caller never shows text that differs from the bytes without knowing.
  struct Case {
    const char* name;
    uint32_t type;
    Buf contents;
    const char* strict;  // expected UTF-8 text, or the error when !strict_ok
    bool strict_ok;
    const char* lenient;
    bool lenient_ok;
  };
  const char* kBadUtf8 = "invalid UTF-8";
  const char* kBadChar = "character not allowed in this string type";
  // Strict refuses characters outside a type's alphabet, while Lenient passes them through,
  // turning 8-bit octets into UTF-8 as Latin-1, so e9 becomes c3 a9; malformed UTF-8 and bad BMP
  // or Universal sizes and code points fail in both modes. T61String is read as Latin-1 too,
  // BMPString holds two-byte and UniversalString four-byte big-endian code points.
  const Case cases[] = {
      {"UTF8 ascii and 2/3/4-byte", tag::Utf8String, bytes_of("Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80"),
       "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", true, "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"UTF8 empty", tag::Utf8String, {}, "", true, "", true},
      {"UTF8 stray continuation", tag::Utf8String, unhex("61 80"), kBadUtf8, false, kBadUtf8, false},
      {"UTF8 bad continuation", tag::Utf8String, unhex("c3 28"), kBadUtf8, false, kBadUtf8, false},
      {"UTF8 overlong slash", tag::Utf8String, unhex("c0 af"), kBadUtf8, false, kBadUtf8, false},
      {"UTF8 overlong 3-byte", tag::Utf8String, unhex("e0 80 af"), kBadUtf8, false, kBadUtf8, false},
      {"UTF8 surrogate", tag::Utf8String, unhex("ed a0 80"), kBadUtf8, false, kBadUtf8, false},
      {"UTF8 past U+10FFFF", tag::Utf8String, unhex("f4 90 80 80"), kBadUtf8, false, kBadUtf8, false},
      {"UTF8 5-byte form", tag::Utf8String, unhex("f8 88 80 80 80"), kBadUtf8, false, kBadUtf8, false},
      {"UTF8 truncated", tag::Utf8String, unhex("e2 82"), kBadUtf8, false, kBadUtf8, false},
      {"Printable full set", tag::PrintableString, bytes_of("Az09 '()+,-./:=?"), "Az09 '()+,-./:=?", true,
       "Az09 '()+,-./:=?", true},
      {"Printable with *", tag::PrintableString, bytes_of("*.example"), kBadChar, false, "*.example", true},
      {"Printable with @", tag::PrintableString, bytes_of("a@b"), kBadChar, false, "a@b", true},
      {"Printable with 8-bit", tag::PrintableString, unhex("e9"), kBadChar, false, "\xc3\xa9", true},
      {"IA5 symbols", tag::IA5String, bytes_of("a@b*_~"), "a@b*_~", true, "a@b*_~", true},
      {"IA5 keeps NUL", tag::IA5String, bytes_of(std::string_view("a\0b", 3)), "a\0b", true, "a\0b", true},
      {"IA5 8-bit", tag::IA5String, unhex("e9"), kBadChar, false, "\xc3\xa9", true},
      {"Numeric", tag::NumericString, bytes_of("12 34"), "12 34", true, "12 34", true},
      {"Numeric letter", tag::NumericString, bytes_of("12a"), kBadChar, false, "12a", true},
      {"Visible", tag::VisibleString, bytes_of("~a b!"), "~a b!", true, "~a b!", true},
      {"Visible DEL", tag::VisibleString, unhex("7f"), kBadChar, false, "\x7f", true},
      {"Visible tab", tag::VisibleString, unhex("09"), kBadChar, false, "\t", true},
      {"T61 as Latin-1", tag::T61String, unhex("4d fc 6e"), "M\xc3\xbcn", true, "M\xc3\xbcn", true},
      {"BMP", tag::BmpString, unhex("00 41 00 e9 20 ac ff fd"), "A\xc3\xa9\xe2\x82\xac\xef\xbf\xbd", true,
       "A\xc3\xa9\xe2\x82\xac\xef\xbf\xbd", true},
      {"BMP odd length", tag::BmpString, unhex("00 41 00"), "BMPString length not a multiple of 2", false,
       "BMPString length not a multiple of 2", false},
      {"BMP high surrogate", tag::BmpString, unhex("d8 3d de 00"), "surrogate in BMPString", false,
       "surrogate in BMPString", false},
      {"BMP low surrogate", tag::BmpString, unhex("df ff"), "surrogate in BMPString", false,
       "surrogate in BMPString", false},
      {"Universal", tag::UniversalString, unhex("00 00 00 41 00 01 f6 00 00 10 ff ff"),
       "A\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true, "A\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},
      {"Universal past U+10FFFF", tag::UniversalString, unhex("00 11 00 00"),
       "invalid code point in UniversalString", false, "invalid code point in UniversalString", false},
      {"Universal surrogate", tag::UniversalString, unhex("00 00 d8 00"), "invalid code point in UniversalString",
       false, "invalid code point in UniversalString", false},
      {"Universal length 3", tag::UniversalString, unhex("00 00 41"),
       "UniversalString length not a multiple of 4", false, "UniversalString length not a multiple of 4", false},
      {"OCTET STRING is no string", tag::OctetString, bytes_of("a"), "not a string type", false,
       "not a string type", false},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::Strict ? " strict" : " lenient"));
      const bool want_ok = mode == Mode::Strict ? c.strict_ok : c.lenient_ok;
      const char* want = mode == Mode::Strict ? c.strict : c.lenient;
      auto v = read_string(prim(c.type, c.contents), mode);
      if (want_ok) {
        ASSERT_TRUE(v) << v.error();
        // The NUL case compares three bytes, not up to the NUL.
        EXPECT_EQ(*v, std::string(want, c.name == std::string("IA5 keeps NUL") ? 3 : std::strlen(want)));
      } else {
        EXPECT_STREQ(v.error(), want);
      }
    }
  }
}

TEST(DerValues, Times) {
  struct Case {
    uint32_t type;
    const char* text;
    const char* error;
    int64_t epoch;
  };
  constexpr uint32_t U = tag::UtcTime, G = tag::GeneralizedTime;
  // UTCTime's two-digit year maps 00–49 into 2000–2049 and 50–99 into 1950–1999; both forms need
  // whole seconds and a final Z, with no fraction or offset, and each field is range-checked
  // before conversion to seconds since the epoch.
  const Case cases[] = {
      {U, "700101000000Z", nullptr, 0},
      {U, "000101000000Z", nullptr, 946684800},
      {U, "491231235959Z", nullptr, 2524607999},   // last UTCTime year is 2049
      {U, "500101000000Z", nullptr, -631152000},   // 50 means 1950
      {U, "991231235959Z", nullptr, 946684799},
      {U, "240229120000Z", nullptr, 1709208000},
      {U, "230229000000Z", "day out of range", 0},
      {G, "20000229000000Z", nullptr, 951782400},  // divisible by 400: leap
      {G, "19000229000000Z", "day out of range", 0},  // by 100 only: not leap
      {G, "21000229000000Z", "day out of range", 0},
      {G, "20500101000000Z", nullptr, 2524608000},
      {G, "99991231235959Z", nullptr, 253402300799},
      {G, "00000101000000Z", nullptr, -62167219200},
      {G, "19691231235959Z", nullptr, -1},
      {U, "20240229000000Z", "UTCTime is not YYMMDDHHMMSSZ", 0},  // 15 characters
      {U, "2402290000Z", "UTCTime is not YYMMDDHHMMSSZ", 0},      // no seconds
      {U, "240229000000+0100", "UTCTime is not YYMMDDHHMMSSZ", 0},
      {U, "2402290000+01", "time does not end in Z", 0},
      {U, "240229000000z", "time does not end in Z", 0},
      {G, "240229000000Z", "GeneralizedTime is not YYYYMMDDHHMMSSZ", 0},
      {G, "20240229000000.5Z", "GeneralizedTime is not YYYYMMDDHHMMSSZ", 0},
      {G, "20240229000000", "GeneralizedTime is not YYYYMMDDHHMMSSZ", 0},
      {G, "2024022900000-Z", "non-digit in time", 0},
      {U, "24a229000000Z", "non-digit in time", 0},
      {U, "2402 9000000Z", "non-digit in time", 0},
      {U, "241301000000Z", "month out of range", 0},
      {U, "240001000000Z", "month out of range", 0},
      {U, "240100000000Z", "day out of range", 0},
      {U, "240132000000Z", "day out of range", 0},
      {U, "240431000000Z", "day out of range", 0},
      {U, "241231240000Z", "hour out of range", 0},
      {U, "241231236000Z", "minute out of range", 0},
      {U, "241231235960Z", "second out of range", 0},  // no leap seconds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = read_time(prim(c.type, bytes_of(c.text)));
    if (c.error) {
      EXPECT_STREQ(v.error(), c.error);
    } else {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*v, c.epoch);
    }
  }
  EXPECT_STREQ(read_time(prim(tag::Integer, unhex("00"))).error(), "not a time type");
}

TEST(DerValues, HexIsLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex(unhex("00 0a ff 10 AB")), "000aff10ab");
  EXPECT_EQ(hex(Bytes{}), "");
}

// ---- agreement with libcrypto ---------------------------------------------

TEST(DerLibcrypto, IntegersReadBackAsEncoded) {
  // Each value goes through libcrypto's encoder and back through read_single, whose strict reading
  // requires the encoding to be minimal DER.
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{127}, int64_t{128}, int64_t{-128},
                    int64_t{-129}, int64_t{255}, int64_t{256}, int64_t{65535}, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(v);
    ASN1_INTEGER* a = ASN1_INTEGER_new();
    ASSERT_TRUE(ASN1_INTEGER_set_int64(a, v));
    const Buf der = i2d_buf(a, i2d_ASN1_INTEGER);
    ASN1_INTEGER_free(a);
    auto e = read_single(der);
    ASSERT_TRUE(e) << e.error();
    auto bytes = read_integer_bytes(*e);
    ASSERT_TRUE(bytes) << bytes.error();
    auto n = to_small_int(*bytes);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, v);
  }
  // 2^100: read as bytes, refused as a small int.
  BIGNUM* bn = BN_new();
  // Setting bit 100 of a fresh zero BIGNUM gives exactly 2^100.
  BN_set_bit(bn, 100);
  ASN1_INTEGER* big = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  const Buf der = i2d_buf(big, i2d_ASN1_INTEGER);
  ASN1_INTEGER_free(big);
  auto e = read_single(der);
  ASSERT_TRUE(e);
  auto bytes = read_integer_bytes(*e);
  ASSERT_TRUE(bytes);
  // 2^100 is 0x10 followed by twelve zero bytes, 4 + 96 bits, so the view holds thirteen bytes and
  // exceeds an int64_t.
  EXPECT_EQ(hex(*bytes), "10" + std::string(24, '0'));
  EXPECT_STREQ(to_small_int(*bytes).error(), "INTEGER too large");
}

TEST(DerLibcrypto, ObjectIdentifiersReadBackAsText) {
  for (const char* text : {"1.2.840.113549.1.1.11", "2.5.4.3", "0.9.2342.19200300.100.1.25", "2.999.1",
                           "1.3.6.1.4.1.311.20.2.3", "2.25.12345678901234567890", "1.2.18446744073709551615"}) {
    SCOPED_TRACE(text);
    // The 1 makes OBJ_txt2obj accept only numeric text, so each dotted string is encoded as
    // written and must come back identical.
    ASN1_OBJECT* obj = OBJ_txt2obj(text, 1);
    ASSERT_NE(obj, nullptr);
    const Buf der = i2d_buf(obj, i2d_ASN1_OBJECT);
    ASN1_OBJECT_free(obj);
    auto e = read_single(der);
    ASSERT_TRUE(e) << e.error();
    auto oid = read_oid(*e);
    ASSERT_TRUE(oid) << oid.error();
    EXPECT_EQ(*oid, text);
  }
}

TEST(DerLibcrypto, TimesReadBackAsTheirInstant) {
  // Either side of the UTCTime/GeneralizedTime switch at 2050 and 1950.
  for (int64_t t : {int64_t{0}, int64_t{946684799}, int64_t{951782400}, int64_t{2524607999},
                    int64_t{2524608000}, int64_t{-631152000}, int64_t{-631152001}, int64_t{253402300799}}) {
    SCOPED_TRACE(t);
    // Given null, ASN1_TIME_set allocates a new time; its encoding is copied out and the time
    // freed before reading.
    ASN1_TIME* at = ASN1_TIME_set(nullptr, static_cast<time_t>(t));
    ASSERT_NE(at, nullptr);
    const Buf der = i2d_buf(at, i2d_ASN1_TIME);
    ASN1_TIME_free(at);
    auto e = read_single(der);
    ASSERT_TRUE(e) << e.error();
    // libcrypto encodes years 1950 through 2049 as UTCTime and others as GeneralizedTime;
    // -631152000 and 2524608000 are the first seconds of 1950 and 2050, as the Times cases show.
    EXPECT_EQ(e->tag_number, t >= -631152000 && t < 2524608000 ? tag::UtcTime : tag::GeneralizedTime);
    auto v = read_time(*e);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, t);
  }
}

TEST(DerLibcrypto, BitStringsReadBackBitForBit) {
  // The sets include an empty string, bits on both sides of byte boundaries and a highest bit at
  // 23, so trailing-zero trimming is met at several lengths.
  for (std::vector<int> set : {std::vector<int>{}, {0}, {0, 2}, {5, 6}, {8}, {1, 15, 16}, {7, 23}}) {
    ASN1_BIT_STRING* bs = ASN1_BIT_STRING_new();
    for (int i : set) ASSERT_TRUE(ASN1_BIT_STRING_set_bit(bs, i, 1));
    const Buf der = i2d_buf(bs, i2d_ASN1_BIT_STRING);
    auto e = read_single(der);
    ASSERT_TRUE(e) << e.error();
    auto v = read_bit_string(*e);  // strict: libcrypto writes DER padding
    ASSERT_TRUE(v) << v.error() << " " << hex(der);
    // 32 positions go past the highest set bit, 23, so positions past the end must read 0 just as
    // libcrypto reports them.
    for (size_t i = 0; i < 32; ++i)
      EXPECT_EQ(v->bit(i), ASN1_BIT_STRING_get_bit(bs, int(i)) == 1) << "bit " << i << " of " << hex(der);
    // libcrypto drops trailing zero bits, so the last bit present is set.
    if (!set.empty()) {
      EXPECT_TRUE(v->bit(v->bit_count() - 1));
    }
    ASN1_BIT_STRING_free(bs);
  }
}

TEST(DerLibcrypto, NameAttributesReadBackAsLibcryptoShowsThem) {
  X509_NAME* name = X509_NAME_new();
  auto add = [&](const char* field, int type, std::string_view value) {
    ASSERT_TRUE(X509_NAME_add_entry_by_txt(name, field, type, reinterpret_cast<const unsigned char*>(value.data()),
                                           int(value.size()), -1, 0));
  };
  // Each add appends its own RDN, so the name has six RDNs of one attribute each in this order,
  // covering the string types the reader converts.
  add("C", V_ASN1_PRINTABLESTRING, "DE");
  add("O", MBSTRING_UTF8, "Zo\xc3\xab & Co");                    // UTF8String
  add("OU", V_ASN1_BMPSTRING, std::string_view("\x20\xac\x00 \x00u\x00n\x00i\x00t", 12));  // UCS-2
  add("L", V_ASN1_T61STRING, "M\xfcnchen");
  add("emailAddress", V_ASN1_IA5STRING, "a@example.org");
  add("CN", MBSTRING_ASC, "host.example");
  const Buf der = i2d_buf(name, i2d_X509_NAME);

  auto top = read_single(der);
  ASSERT_TRUE(top) << top.error();
  // A Name is a SEQUENCE of RDNs, each a SET holding SEQUENCEs of an OID and a value, which the
  // loop takes apart level by level.
  ASSERT_TRUE(top->is_universal(tag::Sequence) && top->constructed);
  Reader rdns(top->contents);
  int index = 0;
  while (auto rdn = rdns.next()) {
    ASSERT_TRUE(rdn->is_universal(tag::Set));
    // read_single on the SET contents also asserts that each RDN holds exactly one attribute.
    auto atv = read_single(rdn->contents);
    ASSERT_TRUE(atv && atv->is_universal(tag::Sequence));
    Reader parts(atv->contents);
    auto type = parts.next();
    auto value = parts.next();
    ASSERT_TRUE(type && value && parts.at_end());

    // index advances with each RDN, matching libcrypto's entry order to the encoding order.
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index++);
    ASSERT_NE(entry, nullptr);
    char oid[128];
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
    auto got_oid = read_oid(*type);
    ASSERT_TRUE(got_oid);
    EXPECT_EQ(*got_oid, oid);

    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    // Universal tag numbers equal libcrypto's V_ASN1 string types, so the value's tag must match
    // the stored string's type.
    EXPECT_EQ(int(value->tag_number), ASN1_STRING_type(data));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, data);
    ASSERT_GE(n, 0);
    auto got = read_string(*value);
    ASSERT_TRUE(got) << got.error();
    // The reader's UTF-8 must equal libcrypto's conversion byte for byte, including the UCS-2 and
    // T61 values.
    EXPECT_EQ(*got, std::string(reinterpret_cast<char*>(utf8), size_t(n)));
    OPENSSL_free(utf8);
  }
  EXPECT_EQ(rdns.error(), nullptr);
  // Entries are matched by position, so the walk must have seen every entry libcrypto holds, no
  // more.
  EXPECT_EQ(index, X509_NAME_entry_count(name));
  X509_NAME_free(name);
}

// ---- a real certificate -----------------------------------------------------

testing::MintedCert sample_cert() {
  testing::CertSpec spec;
  spec.key = {testing::KeyType::EC_P256};
  spec.subject = testing::dn({{"C", "DE"}, {"O", "Acme"}, {"CN", "www.example.org"}});
  spec.san.dns = {"www.example.org", "example.org"};
  spec.san.ip = {"192.0.2.1"};
  spec.key_usage = testing::ku::digitalSignature | testing::ku::keyAgreement;
  spec.extended_key_usage = {"serverAuth"};
  // The serial starts with a 00 octet because f1 has its top bit set and would otherwise read as
  // negative; it comes back unchanged below.
  spec.basic_constraints = testing::BasicConstraintsSpec{false, std::nullopt};
  spec.serial_hex = "00f1e2d3c4b5a697";
  return testing::mint_cert(spec);
}

TEST(DerLibcrypto, CertificatePartsMatchWhatLibcryptoEncodes) {
  testing::MintedCert m = sample_cert();
  const std::string der_text = testing::to_der(m.cert.get());
  const Buf der(der_text.begin(), der_text.end());
  X509* x = m.cert.get();

  auto cert = read_single(der);
  ASSERT_TRUE(cert) << cert.error();
  Reader top(cert->contents);
  auto tbs = top.next();
  auto sig_alg = top.next();
  auto sig = top.next();
  ASSERT_TRUE(tbs && sig_alg && sig && top.at_end());
  EXPECT_EQ(hex(tbs->whole), hex(i2d_buf(x, i2d_re_X509_tbs)));
  // The signature BIT STRING must decode in strict mode.
  ASSERT_TRUE(read_bit_string(*sig));

  Reader fields(tbs->contents);
  auto version = fields.next();
  auto serial = fields.next();
  auto inner_alg = fields.next();
  auto issuer = fields.next();
  auto validity = fields.next();
  auto subject = fields.next();
  auto spki = fields.next();
  ASSERT_TRUE(version && serial && inner_alg && issuer && validity && subject && spki);
  // The version is an explicit [0] wrapper, constructed, before the serial; the inner signature
  // algorithm must equal the outer one byte for byte.
  EXPECT_TRUE(version->is(kContext, 0) && version->constructed);
  EXPECT_EQ(hex(inner_alg->whole), hex(sig_alg->whole));

  auto serial_bytes = read_integer_bytes(*serial);
  ASSERT_TRUE(serial_bytes);
  EXPECT_EQ(hex(*serial_bytes), "00f1e2d3c4b5a697");

  EXPECT_EQ(hex(subject->whole), hex(i2d_buf(X509_get_subject_name(x), i2d_X509_NAME)));
  EXPECT_EQ(hex(issuer->whole), hex(subject->whole));  // self-signed

  Reader times(validity->contents);
  auto nb = times.next();
  auto na = times.next();
  ASSERT_TRUE(nb && na);
  auto not_before = read_time(*nb);
  auto not_after = read_time(*na);
  ASSERT_TRUE(not_before && not_after);
  EXPECT_EQ(*not_before, testing::kReferenceInstant - 365 * testing::kDay);
  EXPECT_EQ(*not_after, testing::kReferenceInstant + 365 * testing::kDay);

  // The SubjectPublicKeyInfo view feeds libcrypto's key decoder directly.
  const unsigned char* p = spki->whole.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, long(spki->whole.size()));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key, m.key.get()), 1);
  // The decoder must consume exactly the view's bytes, so the view ends where the key's encoding
  // ends.
  EXPECT_EQ(p, spki->whole.data() + spki->whole.size());
  EVP_PKEY_free(key);
}

// Every element of a recursive walk, each checked to lie inside `input`;
// every primitive is also offered to each decoder. Returns elements seen.
size_t walk(Bytes data, Bytes input, Mode mode, bool* clean, int depth = 0) {
  // std::less_equal gives a total order on pointers even when they point into different objects,
  // which the built-in <= does not promise.
  const auto inside = [&](Bytes s) {
    return std::less_equal<const uint8_t*>()(input.data(), s.data()) &&
           std::less_equal<const uint8_t*>()(s.data() + s.size(), input.data() + input.size());
  };
  size_t count = 0;
  Reader r(data, mode);
  while (auto e = r.next()) {
    ++count;
    EXPECT_TRUE(inside(e->whole));
    EXPECT_TRUE(inside(e->contents));
    EXPECT_EQ(e->contents.data() + e->contents.size(), e->whole.data() + e->whole.size());
    // Stops at the first failure so a broken view is not followed into further reads.
    if (::testing::Test::HasFailure()) return count;
    if (e->constructed) {
      // Depth is capped at 64 so nested constructed elements cannot recurse without bound; deeper
      // elements are counted but their contents not walked.
      if (depth < 64) count += walk(e->contents, input, mode, clean, depth + 1);
      continue;
    }
    (void)read_integer_bytes(*e);
    (void)to_small_int(e->contents);
    (void)read_boolean(*e, mode);
    (void)read_bit_string(*e, mode);
    (void)read_oid(*e);
    (void)read_time(*e);
    for (uint32_t t : {tag::Utf8String, tag::PrintableString, tag::IA5String, tag::NumericString,
                       tag::VisibleString, tag::T61String, tag::BmpString, tag::UniversalString})
      (void)decode_string(t, e->contents, mode);
    // Extension values and keys hold DER inside OCTET and BIT STRINGs.
    if (e->is_universal(tag::OctetString) || e->is_universal(tag::BitString))
      walk(e->contents.subspan(e->is_universal(tag::BitString) && !e->contents.empty() ? 1 : 0), input, mode,
           nullptr, depth + 1);
  }
  // Only errors met by this walk or by its recursion into constructed elements mark the input
  // unclean.
  if (clean && r.error()) *clean = false;
  return count;
}

TEST(DerRobustness, PrefixesAndMutationsOfACertificateStayInBounds) {
  testing::MintedCert m = sample_cert();
  const std::string der_text = testing::to_der(m.cert.get());
  const Buf der(der_text.begin(), der_text.end());

  bool clean = true;
  // More than 40 elements must be found outside string contents, and strict reading must meet no
  // error.
  EXPECT_GT(walk(der, der, Mode::Strict, &clean), 40u);
  EXPECT_TRUE(clean) << "libcrypto's certificate is not strict DER to the reader";

  // Every proper prefix is refused as a whole, and walks safely. Each is
  // copied into its own buffer so reading past it shows up under sanitizers.
  for (size_t n = 0; n < der.size(); ++n) {
    const Buf prefix(der.begin(), der.begin() + long(n));
    // A proper prefix always cuts the outer element short, so read_single must refuse each one,
    // from the empty buffer up.
    EXPECT_FALSE(read_single(prefix)) << "prefix of " << n << " bytes";
    walk(prefix, prefix, Mode::Strict, nullptr);
    walk(prefix, prefix, Mode::Lenient, nullptr);
    if (HasFailure()) return;
  }

  // A fixed seed makes each round's mutations the same on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(20240229);
  for (int round = 0; round < 4000; ++round) {
    Buf mutated = der;
    // One to four edits per round, each at a position within the buffer as it stands after earlier
    // cuts.
    const int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      const size_t at = rng() % mutated.size();
      switch (rng() % 4) {
        case 0: mutated[at] = uint8_t(rng()); break;                 // any byte
        case 1: mutated[at] ^= uint8_t(1u << (rng() % 8)); break;    // one bit
        case 2: mutated[at] = uint8_t(0x80 | (rng() % 4 + 1)); break;  // a long-form length lead
        default: mutated.resize(at + 1); break;                      // cut the tail
      }
    }
    // Rounds alternate between strict and lenient reading.
    walk(mutated, mutated, round % 2 ? Mode::Lenient : Mode::Strict, nullptr);
    if (HasFailure()) {
      // The mutated bytes are printed in hex so the failing input can be replayed directly.
      ADD_FAILURE() << "mutation round " << round << ": " << hex(mutated);
      return;
    }
  }
}

}  // namespace
}  // namespace vantrel::der
