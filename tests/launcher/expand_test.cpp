// Path template expansion and the random token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "launcher/launcher.h"

namespace {

// Every variable a test sets or the expander may export. SetUp saves and unsets all of them, so a
// value cached by one test, such as TAVRIX_ONEFILE_RANDOM, cannot reach the next one.
const char* const kTouched[] = {"TMPDIR", "HOME", "XDG_CACHE_HOME", "TAVRIX_ONEFILE_PARENT",
                                "TAVRIX_ONEFILE_RANDOM", "TAVRIX_ONEFILE_TIME_US",
                                "TAVRIX_ONEFILE_START"};

// Saves and restores the variables the expander reads or exports, and starts
// every test with them unset.
class Expander : public ::testing::Test {
 protected:
  // Each value is saved as nullopt when unset, so TearDown can tell an unset variable from one set
  // to the empty string.
  void SetUp() override {
    for (const char* name : kTouched) {
      const char* v = getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    clear();
  }
  static void clear() {
    for (const char* name : kTouched) unsetenv(name);
  }
  // Puts every saved variable back: set when it had a value, unset otherwise, whatever the test
  // left behind.
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // The buffer is filled with 0x7f first, so a result written without its terminator ends in 0x7f
  // characters instead of ending cleanly. size is the whole buffer passed to the expander,
  // terminator included. A failed expansion gives nullopt.
  static std::optional<std::string> expand(const std::string& text, size_t size = 4096) {
    std::string out(size, '\x7f');
    if (!expand_path_template(out.data(), text.c_str(), size)) return std::nullopt;
    return std::string(out.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// "/ttt…" of the given length.
std::string absolute(size_t length) {
  // For example, absolute(4) gives "/ttt".
  std::string s(length, 't');
  s[0] = '/';
  return s;
}

struct Case {
  const char* label;
  const char* text;
  std::map<std::string, std::string> env;  // set before expanding
  std::optional<std::string> expected;     // nullopt: expansion fails
};

TEST_F(Expander, TableOfPlaceholdersAndSyntax) {
  const Case cases[] = {
      {"TMPDIR unset", "{TEMP}/x", {}, "/tmp/x"},
      {"trailing slash", "{TEMP}/x", {{"TMPDIR", "/var/tmp/"}}, "/var/tmp/x"},
      {"double slash", "{TEMP}/x", {{"TMPDIR", "/var/tmp//"}}, "/var/tmp/x"},
      {"root", "{TEMP}/onefile", {{"TMPDIR", "/"}}, "/onefile"},
      {"empty", "{TEMP}/onefile", {{"TMPDIR", ""}}, "/onefile"},
      {"slashes before empty value go too", "a//{TEMP}", {{"TMPDIR", ""}}, "a"},
      {"lower case", "{temp}", {{"TMPDIR", "/t"}}, "/t"},
      {"mixed case", "{Temp}", {{"TMPDIR", "/t"}}, "/t"},
      {"second brace restarts the name", "a{b{TEMP}", {{"TMPDIR", "/t"}}, "a/t"},
      {"unfinished placeholder dropped", "x{TEMP", {{"TMPDIR", "/t"}}, "x"},
      {"unknown placeholder", "{NOPE}", {}, std::nullopt},
      {"closing brace alone is literal", "a}b", {}, "a}b"},
      {"PID kept with leading zeros", "{PID}", {{"TAVRIX_ONEFILE_PARENT", "0042"}}, "0042"},
      {"HOME trimmed", "{HOME}/x", {{"HOME", "/h//"}}, "/h/x"},
      {"relative XDG_CACHE_HOME ignored", "{CACHE_DIR}", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "rel/c"}},
       "/h/.cache"},
      {"absolute XDG_CACHE_HOME", "{CACHE_DIR}", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c//"}}, "/c"},
      {"cached random used unchanged", "{RANDOM}", {{"TAVRIX_ONEFILE_RANDOM", "any text"}}, "any text"},
      {"cached microseconds", "{TIME_US}", {{"TAVRIX_ONEFILE_TIME_US", "000012"}}, "000012"},
      {"cached start", "{TIME}", {{"TAVRIX_ONEFILE_START", "5_7"}}, "5_7"},
  };
  for (const Case& c : cases) {
    // All rows share one fixture, so a variable set by an earlier row, or exported by the expander
    // while expanding it, would otherwise still be there in later rows.
    clear();  // fresh environment per row
    for (const auto& [name, value] : c.env) set(name.c_str(), value);
    EXPECT_EQ(expand(c.text), c.expected) << c.label;
  }
}

TEST_F(Expander, ProcessValues) {
  // With TAVRIX_ONEFILE_PARENT unset, {PID} is this test process's own pid.
  EXPECT_EQ(expand("{PID}"), std::to_string(getpid()));
  EXPECT_EQ(getenv("TAVRIX_ONEFILE_PARENT"), nullptr);  // the own pid is not exported

  char self[4096] = {0};
  // readlink does not write a terminator; the zeroed buffer and the size minus one leave room for
  // it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string own(self);
  EXPECT_EQ(expand("{PROGRAM}"), own);
  EXPECT_EQ(expand("{PROGRAM_BASE}"), own);  // no ".bin" suffix here
  // Everything before the last slash: "/a/b/test" gives "/a/b".
  EXPECT_EQ(expand("{PROGRAM_DIR}"), own.substr(0, own.rfind('/')));
}

TEST_F(Expander, GeneratedValuesAreExportedAndStable) {
  auto first = expand(LAUNCHER_UNPACK_TEMPLATE);
  ASSERT_TRUE(first);
  std::smatch m;
  // TMPDIR is unset, so the base is /tmp. The pid follows, then six digits and an 11-character
  // token in the alphabet of encode_random_token.
  std::regex shape("/tmp/onefile_" + std::to_string(getpid()) + "_([0-9]{6})_([A-Za-z0-9_-]{11})");
  ASSERT_TRUE(std::regex_match(*first, m, shape)) << *first;
  // The captured parts must equal the exported variables, which shows that the template was filled
  // from them.
  EXPECT_EQ(m[1].str(), getenv("TAVRIX_ONEFILE_TIME_US"));
  EXPECT_EQ(m[2].str(), getenv("TAVRIX_ONEFILE_RANDOM"));
  // A second expansion reads the exported values back instead of making new ones, so the path
  // stays the same.
  EXPECT_EQ(expand(LAUNCHER_UNPACK_TEMPLATE), first);

  auto time = expand("{TIME}");
  ASSERT_TRUE(time);
  // {TIME} is digits, an underscore and one to six digits. It is exported as TAVRIX_ONEFILE_START
  // and reused by the next expansion.
  EXPECT_TRUE(std::regex_match(*time, std::regex("[0-9]+_[0-9]{1,6}"))) << *time;
  EXPECT_EQ(*time, getenv("TAVRIX_ONEFILE_START"));
  EXPECT_EQ(expand("{TIME}"), time);
}

// The buffer size counts the terminator: 4095 characters plus NUL make exactly 4096 bytes.
TEST_F(Expander, BufferLimits) {
  // Literal text: 4095 characters fit a 4096-byte buffer, 4096 do not.
  EXPECT_EQ(expand(std::string(4095, 'a'))->size(), 4095u);
  EXPECT_FALSE(expand(std::string(4096, 'a')));
  // Values: a TMPDIR that leaves no room for its terminator fails the
  // expansion (reported by the launcher) instead of aborting.
  set("TMPDIR", absolute(4095));
  // absolute(4095) plus its terminator exactly fills the 4096-byte buffer; absolute(4096) needs
  // one byte more.
  EXPECT_EQ(expand("{TEMP}")->size(), 4095u);
  set("TMPDIR", absolute(4096));
  EXPECT_FALSE(expand("{TEMP}"));
  EXPECT_FALSE(expand(LAUNCHER_UNPACK_TEMPLATE));
  // Small buffers: the remaining room counts, not the whole size.
  set("TMPDIR", "/abc");
  // "/abc" needs 4 bytes plus the terminator, so 5 fits. "x{TEMP}" needs 6 bytes and is refused.
  EXPECT_EQ(expand("{TEMP}", 5), "/abc");
  EXPECT_FALSE(expand("x{TEMP}", 5));
  // An unknown placeholder fails however much room is left.
  EXPECT_FALSE(expand("{NOPE}", 64));
}

// A parent pid that is not plain digits ("12a", "-1") or is empty ends the process. EXPECT_DEATH
// runs each expansion in a child, so the suite goes on.
TEST_F(Expander, InvalidParentPidAborts) {
  for (const char* bad : {"12a", "", "-1"}) {
    set("TAVRIX_ONEFILE_PARENT", std::string(bad));
    EXPECT_DEATH(expand("{PID}"), "") << '"' << bad << '"';
  }
}

// Eight bytes are 64 bits: ten 6-bit characters carry 60 of them, and an eleventh carries the last
// 4 bits followed by two zero bits. Hence 11 characters plus NUL in token[12]. For all 0xff bytes,
// ten characters are 63 ('_') and the last is 111100, which is 60 ('8').
TEST(RandomToken, EncodesBase64UrlWithoutPadding) {
  const struct {
    unsigned char bytes[8];
    const char* token;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, "AAECAwQFBgc"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "__________8"},
      {{0xfb, 0xef, 0xbe, 0xfb, 0xef, 0xbe, 0xfb, 0xe0}, "----------A"},
  };
  for (const auto& c : cases) {
    char token[12];
    encode_random_token(c.bytes, token);
    EXPECT_STREQ(token, c.token);
  }
}

// Only the low 4 bits of the last byte reach the last character, as index 0, 4, ..., 60. These are
// the sixteen letters in allowed, and the 256 values of that byte produce each of them.
TEST(RandomToken, LastCharacterComesFromSixteen) {
  const std::string allowed = "AEIMQUYcgkosw048";
  std::string seen;
  for (int b = 0; b < 256; ++b) {
    unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(b)};
    char token[12];
    encode_random_token(bytes, token);
    ASSERT_EQ(std::string(token).size(), 11u);
    ASSERT_NE(allowed.find(token[10]), std::string::npos) << token;
    if (seen.find(token[10]) == std::string::npos) seen += token[10];
  }
  EXPECT_EQ(seen.size(), 16u);

  // The fallback bytes are only checked for the shape of their token, not for their values.
  unsigned char fallback[8];
  fallback_random_bytes(fallback);
  char token[12];
  encode_random_token(fallback, token);
  EXPECT_TRUE(std::regex_match(std::string(token), std::regex("[A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]")));
}

}  // namespace
