#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/run/file_collection.h"
#include "app/core/paths.h"
#include "tests/support/test_env.h"

namespace vantrel {
namespace {

using testing::TempDir;

// Runs the glob from inside the temporary directory, as patterns are relative
// to the current directory.
struct InDir {
  explicit InDir(const std::string& dir) : old(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
  ~InDir() { std::filesystem::current_path(old); }
  std::filesystem::path old;
};

TEST(ExtFilter, AliasesAndPlainExtensionsAreNormalised) {
  EXPECT_FALSE(resolve_ext_filter(std::nullopt));
  EXPECT_FALSE(resolve_ext_filter(std::vector<std::string>{}));
  auto f = resolve_ext_filter(std::vector<std::string>{"P12", ".jks", "request"});
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (std::set<std::string>{".p12", ".jks", ".csr"}));
  auto k = resolve_ext_filter(std::vector<std::string>{"p12", "keystore"});
  EXPECT_EQ(k->size(), 8u);  // .p12 is already a keystore member
  EXPECT_FALSE(k->count(".cms"));
}

TEST(Glob, MatchesAnyDepthSkipsHiddenAndSortsByComponent) {
  TempDir t;
  for (auto f : {"a.pem", "b.PEM", "notes.txt", ".hidden.pem", "sub/c.pem", "sub/deep/d.crt",
                 ".git/e.pem", "sub-x/f.pem", "sub/.g.pem"})
    t.write(f, "x");
  InDir in(t.path());
  EXPECT_EQ(_build_file_list_from_glob("**/*.pem", std::nullopt),
            (std::vector<std::string>{"a.pem", "sub/c.pem", "sub-x/f.pem"}));
  EXPECT_EQ(_build_file_list_from_glob("**/*", std::nullopt),
            (std::vector<std::string>{"a.pem", "b.PEM", "sub/c.pem", "sub/deep/d.crt", "sub-x/f.pem"}));
  EXPECT_EQ(_build_file_list_from_glob("*.pem", resolve_ext_filter(std::vector<std::string>{"crt"})),
            std::vector<std::string>{});
  EXPECT_EQ(_build_file_list_from_glob("s?b/*.pem", std::nullopt), std::vector<std::string>{"sub/c.pem"});
  // A final "**" matches the files below it at every depth, not only directories.
  EXPECT_EQ(_build_file_list_from_glob("sub/**", std::nullopt),
            (std::vector<std::string>{"sub/c.pem", "sub/deep/d.crt"}));
  EXPECT_EQ(_build_file_list_from_glob("**", std::nullopt),
            (std::vector<std::string>{"a.pem", "b.PEM", "sub/c.pem", "sub/deep/d.crt", "sub-x/f.pem"}));
  // Without a wildcard: the path itself when it is a regular file.
  EXPECT_EQ(_build_file_list_from_glob("notes.txt", std::nullopt), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(_build_file_list_from_glob("sub", std::nullopt).empty());
}

TEST(Glob, DirectoryLinkLoopTerminates) {
  TempDir t;
  t.write("d/x.pem", "x");
  ASSERT_EQ(::symlink("..", (t.path() + "/d/up").c_str()), 0);
  InDir in(t.path());
  EXPECT_EQ(_build_file_list_from_glob("**/*.pem", std::nullopt), std::vector<std::string>{"d/x.pem"});
}

// Each extra "**" used to multiply the folders visited: forty of them over
// six levels never finished. Any number of them costs about one.
TEST(Glob, RepeatedAnyDepthComponentsCostAboutOne) {
  TempDir t;
  t.write("a/b/c/d/e/f/x.pem", "x");
  t.write("a/y.pem", "x");
  InDir in(t.path());
  std::string many;  // forty "**" and three "*": three levels at least
  for (int i = 0; i < 40; ++i) many += i % 15 == 1 ? "**/*/" : "**/";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_build_file_list_from_glob(many + "*.pem", std::nullopt), std::vector<std::string>{"a/b/c/d/e/f/x.pem"});
  EXPECT_EQ(_build_file_list_from_glob("*/" + many + "**", std::nullopt),
            std::vector<std::string>{"a/b/c/d/e/f/x.pem"});
  EXPECT_EQ(_build_file_list_from_glob("**/**/**/*.pem", std::nullopt),
            (std::vector<std::string>{"a/b/c/d/e/f/x.pem", "a/y.pem"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Wildcards do not step into a link loop: no file is listed twice under
// another name, and many components cannot make the walk loop for long.
TEST(Glob, WildcardsDoNotFollowLinkLoops) {
  TempDir t;
  t.write("d/x.pem", "x");
  ASSERT_EQ(::symlink("..", (t.path() + "/d/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (t.path() + "/d/self").c_str()), 0);
  InDir in(t.path());
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*/";
  EXPECT_EQ(_build_file_list_from_glob(stars + "*.pem", std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(_build_file_list_from_glob("*/*/*.pem", std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(_build_file_list_from_glob("**/*.pem", std::nullopt), std::vector<std::string>{"d/x.pem"});
  // Written out, a link is followed.
  EXPECT_EQ(_build_file_list_from_glob("d/up/d/*.pem", std::nullopt), std::vector<std::string>{"d/up/d/x.pem"});
}

TEST(DirectoryWalk, IncludesHiddenEntriesAndDoesNotFollowDirectoryLinks) {
  TempDir t;
  for (auto f : {"z.pem", ".hidden/a.crt", "B/c.CER", "B/skip.txt", "a/b.der"}) t.write(f, "x");
  ASSERT_EQ(::symlink(t.path().c_str(), (t.path() + "/B/loop").c_str()), 0);
  ASSERT_EQ(::symlink((t.path() + "/z.pem").c_str(), (t.path() + "/link.pem").c_str()), 0);
  auto exts = *resolve_ext_filter(std::vector<std::string>{"certificate"});
  auto files = walk_directory(t.path(), exts);
  std::vector<std::string> rel;
  for (auto& f : files) rel.push_back(f.substr(t.path().size() + 1));
  EXPECT_EQ(rel, (std::vector<std::string>{".hidden/a.crt", "B/c.CER", "a/b.der", "link.pem", "z.pem"}));
}

TEST(Paths, ResultsAreNormalisedLikePathObjects) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {{"./certs//a.pem", "certs/a.pem"}, {"/etc/ssl/certs/", "/etc/ssl/certs"},
                        {".", "."}, {"./", "."}, {"../x/./y", "../x/y"}, {"//a", "/a"}};
  for (const auto& c : cases) EXPECT_EQ(normalise_path(c.in), c.out) << c.in;
  TempDir t;
  t.write("d/a.pem", "x");
  InDir in(t.path());
  EXPECT_EQ(_build_file_list_from_glob("./d/*.pem", std::nullopt), std::vector<std::string>{"d/a.pem"});
  EXPECT_EQ(walk_directory("./d/", {".pem"}), std::vector<std::string>{"d/a.pem"});
  EXPECT_EQ(walk_directory(".", {".pem"}), std::vector<std::string>{"d/a.pem"});
}

TEST(SortPaths, ComparesComponentByComponent) {
  std::vector<std::string> v = {"a-b/x", "a/b/c", "a/b", "A/z"};
  sort_paths(v);
  EXPECT_EQ(v, (std::vector<std::string>{"A/z", "a/b", "a/b/c", "a-b/x"}));
}

}  // namespace
}  // namespace vantrel
