/*
 * Checks that read_file_bytes returns a file's exact bytes at sizes on either side of 65536. It
 * also checks that files under /proc, which report a size of zero, are still read completely, and
 * that failures throw std::system_error carrying the errno from the system.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/core/paths.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

std::string pattern(size_t n) {
  // The bytes vary with position and include zeros, so a truncated, repeated or shifted chunk
  // would change the result.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

TEST(ReadFileBytes, ReturnsExactlyTheFileWhateverItsSize) {
  testing::TempDir dir;
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    std::string bytes = pattern(n);
    std::string name = "f";
    name += std::to_string(n);
    // dir.write creates the file and returns its path.
    EXPECT_EQ(read_file_bytes(dir.write(name, bytes)), bytes) << n;
  }
}

TEST(ReadFileBytes, ReadsFilesThatReportNoSize) {
  // Files under /proc say they are empty and still have contents.
  std::string status = read_file_bytes("/proc/self/status");
  EXPECT_NE(status.find("Name:"), std::string::npos);
}

TEST(ReadFileBytes, FailsWithTheSystemReason) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    int error;
  } cases[] = {{dir.path(), EISDIR}, {dir.file("missing.pem"), ENOENT}};
  for (const auto& c : cases) {
    try {
      read_file_bytes(c.path);
      // Reached only if the read did not throw.
      ADD_FAILURE() << c.path;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.path;
    }
  }
}

}  // namespace
}  // namespace vantrel
