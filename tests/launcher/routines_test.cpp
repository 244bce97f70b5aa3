// Extraction, directory creation and tree removal, called in-process on
// blocks built here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "launcher/launcher.h"
#include "process_harness.h"

namespace {

using launcher_test::list_directory;
using launcher_test::make_scratch_directory;
using launcher_test::remove_tree;

// Builds a payload block in the launcher's format.
class Block {
 public:
  // Every block starts with "KAX". A file entry is its name, NUL, a flag byte of 1 if executable
  // or 0 otherwise, the content size in 8 little-endian bytes, then the content.
  Block() : bytes_("KAX") {}
  Block& file(const std::string& name, const std::string& content, bool executable = false) {
    bytes_ += name;
    bytes_ += '\0';
    bytes_ += static_cast<char>(executable ? 1 : 0);
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((content.size() >> (8 * i)) & 0xff);
    bytes_ += content;
    return *this;
  }
  // A link entry is its name, NUL, flag byte 2, then the target ending in NUL; it has no size
  // field.
  Block& link(const std::string& name, const std::string& target) {
    bytes_ += name;
    bytes_ += '\0';
    bytes_ += '\2';
    bytes_ += target;
    bytes_ += '\0';
    return *this;
  }
  // The whole block: entries, end marker and length trailer.
  std::string bytes() const {
    // The trailer gives the length of everything before it, magic and end marker included. An
    // empty block is "KAX\0" (4 bytes), followed by 04 and seven zero bytes, 12 bytes in all.
    std::string block = bytes_ + '\0';
    uint64_t length = block.size();
    for (int i = 0; i < 8; ++i) block += static_cast<char>((length >> (8 * i)) & 0xff);
    return block;
  }

 private:
  std::string bytes_;
};

// A missing file gives the empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat reads a link's own mode. A missing path gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Routines : public ::testing::Test {
 protected:
  // The launcher's state is global and outlives each test, so the main entry path is cleared here.
  // umask 022 makes the expected modes below hold on any machine.
  void SetUp() override {
    scratch_ = make_scratch_directory("routines");
    ASSERT_FALSE(scratch_.empty());
    launcher_main_entry_path[0] = '\0';
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    launcher_extraction_began = 0;
    remove_tree(scratch_);
  }
  // The launcher reads the block through global pointers, so block must stay alive during the
  // call.
  void unpack(const std::string& dir, const std::string& block) {
    launcher_payload_block = reinterpret_cast<const unsigned char*>(block.data());
    launcher_payload_size = block.size();
    unpack_attached_payload(dir.c_str());
  }
  std::string scratch_;
  mode_t old_umask_ = 022;
};

TEST_F(Routines, WritesEntriesAndMissingDirectories) {
  std::string dir = scratch_ + "/unpack";
  Block b;
  // Edge cases: a path with missing parents, an empty file, a repeated name, a link replacing a
  // file, and a link to a directory.
  b.file("main.bin", "#!/bin/sh\n", true)
      .file("a/b/c", "deep")
      .file("empty", "")
      .file("dup", "first")
      .file("dup", "second")
      .file("swap", "file first")
      .link("swap", "dup")
      .link("to-a", "a");
  unpack(dir, b.bytes());

  EXPECT_TRUE(launcher_extraction_began);
  EXPECT_EQ(std::string(launcher_main_entry_path), dir + "/main.bin");
  // Created directories are 0700 even under umask 022.
  EXPECT_EQ(mode_of(dir), 0700);
  EXPECT_EQ(mode_of(dir + "/a"), 0700);
  EXPECT_EQ(mode_of(dir + "/a/b"), 0700);
  EXPECT_EQ(slurp(dir + "/a/b/c"), "deep");
  EXPECT_EQ(mode_of(dir + "/a/b/c"), 0644);
  // Under umask 022 the file is 0644 and the executable flag adds owner- and others-execute, by
  // the rule noted in ExistingFileIsTruncatedAndKeepsItsMode.
  EXPECT_EQ(mode_of(dir + "/main.bin"), 0745);
  EXPECT_EQ(slurp(dir + "/empty"), "");
  // The later of two entries with the same name wins.
  EXPECT_EQ(slurp(dir + "/dup"), "second");
  char target[64] = {0};
  // The file entry "swap" was replaced by the later link entry.
  ASSERT_GT(readlink((dir + "/swap").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "dup");
  EXPECT_EQ(list_directory(dir),
            (std::vector<std::string>{"a", "dup", "empty", "main.bin", "swap", "to-a"}));
}

TEST_F(Routines, ExistingFileIsTruncatedAndKeepsItsMode) {
  std::string dir = scratch_ + "/unpack";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "/tool") << "a much longer old content";
  ASSERT_EQ(chmod((dir + "/tool").c_str(), 0640), 0);
  Block b;
  b.file("tool", "new", true);
  unpack(dir, b.bytes());
  EXPECT_EQ(slurp(dir + "/tool"), "new");
  EXPECT_EQ(mode_of(dir + "/tool"), 0741);  // group-read gives others-execute, never group-execute
  EXPECT_EQ(mode_of(dir), 0755);            // an existing directory is left as it is
}

// Without entries nothing is made, not even the unpack directory.
TEST_F(Routines, EmptyBlockWritesNothing) {
  std::string dir = scratch_ + "/unpack";
  Block b;
  unpack(dir, b.bytes());
  EXPECT_STREQ(launcher_main_entry_path, "");
  EXPECT_EQ(access(dir.c_str(), F_OK), -1);
}

// The loop adds 201-byte segments while there is room. The last segment then brings dir to 4093
// bytes, and "/x" makes 4095. "/xy" would make 4096.
TEST_F(Routines, TargetPathLimit) {
  // Build a directory path whose length leaves exactly room for "/x" within
  // 4095 bytes; one more byte is refused before anything is written.
  std::string dir = scratch_;
  while (dir.size() + 201 < 4093) dir.append("/").append(200, 'd');
  size_t last = 4093 - dir.size() - 1;
  dir.append("/").append(last, 'e');
  ASSERT_EQ(dir.size() + 2, 4095u);
  Block ok;
  ok.file("x", "fits");
  unpack(dir, ok.bytes());
  EXPECT_EQ(slurp(dir + "/x"), "fits");

  Block too_long;
  too_long.file("xy", "no room");
  launcher_extraction_began = 0;
  // EXPECT_EXIT runs the call in a child, so the exit with status 2 does not end the test.
  EXPECT_EXIT(unpack(dir, too_long.bytes()), ::testing::ExitedWithCode(2),
              "Error, couldn't unpack file to target path.: File name too long");
  std::string full_directory(4095, 'a');
  full_directory[0] = '/';
  EXPECT_EXIT(unpack(full_directory, ok.bytes()), ::testing::ExitedWithCode(2),
              "File name too long");
}

TEST_F(Routines, MissingMagicEndsWithStatus2) {
  // Both a wrong magic and a block shorter than the magic end with status 2.
  EXPECT_EXIT(unpack(scratch_ + "/unpack", std::string("KAY\0", 4)), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(unpack(scratch_ + "/unpack", "KA"), ::testing::ExitedWithCode(2), "");
  EXPECT_FALSE(launcher_extraction_began);
}

// A block that does not hold together, or whose entries would land outside
// the unpack directory, is refused before anything is written.
TEST_F(Routines, RefusesFaultyBlocksBeforeWritingAnything) {
  std::string dir = scratch_ + "/unpack";
  std::string outside = scratch_ + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  // Each case starts with a valid main entry, so only the added fault differs from a good block.
  auto with = [](const std::function<void(Block&)>& add) {
    Block b;
    b.file("main.bin", "#!/bin/sh\n", true);
    add(b);
    return b.bytes();
  };
  const std::string good = with([](Block& b) { b.file("a/f", "content"); });
  std::string wrong_trailer = good;
  // Flips the low bit of the trailer's least significant byte.
  wrong_trailer[wrong_trailer.size() - 8] ^= 1;
  // Drops the trailer and the end marker (9 bytes), then appends a trailer that matches the
  // shorter length, so the missing marker is the only fault.
  std::string no_end_marker = good.substr(0, good.size() - 9);
  for (uint64_t i = 0, n = no_end_marker.size(); i < 8; ++i) no_end_marker += static_cast<char>((n >> (8 * i)) & 0xff);
  std::string size_past_end = good;
  // 3 bytes of magic, 9 for "main.bin" with its NUL and 1 flag byte: index 13 is the size's low
  // byte. 127 then exceeds the 10 bytes of content.
  size_past_end[3 + sizeof "main.bin" + 1] = '\x7f';  // main entry's size
  const struct {
    const char* label;
    std::string block;
  } cases[] = {
      {"parent component", with([](Block& b) { b.file("../escape", "x"); })},
      {"parent inside a name", with([](Block& b) { b.file("a/../../escape", "x"); })},
      {"current or empty component", with([](Block& b) { b.file("a/./b", "x").file("a//b", "x"); })},
      {"file below a link entry", with([&](Block& b) { b.link("out", outside).file("out/escape", "x"); })},
      {"link below a link entry", with([](Block& b) { b.link("up", "..").link("up/escape", "x"); })},
      {"truncated", good.substr(0, good.size() - 1)},
      {"extra byte", good + '\0'},
      {"wrong length trailer", wrong_trailer},
      {"content past the end", size_past_end},
      {"name without terminator", std::string("KAX") + std::string(2000, 'n')},
      {"no end marker", no_end_marker},
  };
  // Each case runs in a death-test child. The checks after it show that nothing was created, in
  // the scratch folder or through the link to outside.
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the message goes to standard output
          unpack(dir, c.block);
        },
        ::testing::ExitedWithCode(2), "^Error, couldn't find attached data header.\n$")
        << c.label;
    EXPECT_EQ(access(dir.c_str(), F_OK), -1) << c.label;
    EXPECT_EQ(list_directory(scratch_), (std::vector<std::string>{"outside"})) << c.label;
    EXPECT_EQ(list_directory(outside), std::vector<std::string>{}) << c.label;
  }
  // The same good block unpacks, so the refusals above come from the faults alone.
  unpack(dir, good);
  EXPECT_EQ(slurp(dir + "/a/f"), "content");
}

// A file entry that follows a link entry of the same name replaces the link
// instead of writing through it.
TEST_F(Routines, FileEntryReplacesLinkEntry) {
  std::string dir = scratch_ + "/unpack";
  std::string victim = scratch_ + "/victim";
  std::ofstream(victim) << "keep";
  Block b;
  // The link to victim comes first; writing "f" through it would change victim.
  b.file("main.bin", "x", true).link("f", victim).file("f", "new");
  unpack(dir, b.bytes());
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(dir + "/f"), "new");
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The builder refuses, at build time, the entry lists the launcher would
// refuse at run time.
TEST_F(Routines, BuilderRefusesEntriesTheLauncherRefuses) {
  std::string file = scratch_ + "/f";
  std::ofstream(file) << "x";
  // These rows match faults refused at run time: a ".." component, an empty component, and a file
  // below a link name, with the link given either before or after the file.
  const std::vector<std::string> refused[] = {
      {"x:../m=" + file},
      {"x:m=" + file, "f:a//b=" + file},
      {"x:m=" + file, "l:a=b", "f:a/c=" + file},
      {"x:m=" + file, "f:a/c=" + file, "l:a=b"},
  };
  for (const auto& entries : refused) {
    std::string command = std::string(PAYLOAD_PACK) + " " + scratch_ + "/out.bin";
    for (const auto& e : entries) command += " '" + e + "'";
    // A non-zero status means the builder refused. Its message is discarded.
    EXPECT_NE(std::system((command + " 2>/dev/null").c_str()), 0) << command;
  }
  // "ab" is accepted next to the link "a": a name is below another only by whole components, not
  // by a shared prefix.
  std::string ok = std::string(PAYLOAD_PACK) + " " + scratch_ + "/out.bin 'x:m=" + file + "' 'l:a=b' 'f:ab=" + file + "'";
  EXPECT_EQ(std::system(ok.c_str()), 0);
}

TEST_F(Routines, EnsureParentDirectoriesCreatesOnlyWhatIsMissing) {
  std::string deep = scratch_ + "/p/q/r/file";
  // Only the parents are made, each 0700. The file itself is not created.
  ensure_parent_directories(deep.c_str());
  EXPECT_EQ(mode_of(scratch_ + "/p"), 0700);
  EXPECT_EQ(mode_of(scratch_ + "/p/q/r"), 0700);
  EXPECT_EQ(access(deep.c_str(), F_OK), -1);
  // A plain file in the way: the directory can't be made, reported as false.
  std::ofstream(scratch_ + "/plain") << "x";
  // sub cannot be made under a plain file, which is reported as false.
  EXPECT_FALSE(ensure_directory((scratch_ + "/plain/sub").c_str()));
  EXPECT_TRUE(ensure_directory((scratch_ + "/plain").c_str()));  // exists, any kind
}

TEST_F(Routines, RemoveDirectoryTreeRemovesLinksAsLinks) {
  std::string outside = scratch_ + "/outside";
  std::string tree = scratch_ + "/tree";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  std::ofstream(outside + "/keep") << "keep";
  ensure_parent_directories((tree + "/l1/l2/l3/f").c_str());
  std::ofstream(tree + "/l1/l2/l3/f") << "x";
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/l1/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);

  // Links inside the tree are removed as links, so outside and its file stay. A second call on the
  // missing tree returns -1.
  EXPECT_EQ(remove_directory_tree(tree.c_str()), 0);
  EXPECT_EQ(access(tree.c_str(), F_OK), -1);
  EXPECT_EQ(slurp(outside + "/keep"), "keep");
  EXPECT_EQ(remove_directory_tree(tree.c_str()), -1);  // already gone
}

TEST(ReportError, FormatsLabelAndReason) {
  ::testing::internal::CaptureStderr();
  // The message is the label, ": ", and the text for the error number.
  report_error_with_reason("fstat", ENOENT);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fstat: No such file or directory\n");
}

}  // namespace
