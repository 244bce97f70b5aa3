/*
 * Implements the scratch-directory and file helpers: TempDir makes a unique directory with mkdtemp
 * and deletes it recursively when destroyed, while the free functions read whole files and render
 * bytes as hex.
 */
#include "tests/support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vantrel::testing {

TempDir::TempDir(Reach reach) {
  const char* base = std::getenv("VANTREL_TEST_TMP");
  // Only BuildTree honours a non-empty VANTREL_TEST_TMP; AllUsers always uses the system temporary
  // directory.
  fs::path root = reach == Reach::BuildTree && base && *base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string tmpl = (root / "t-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  // mkdtemp creates the directory as 0700; this widens it to 0755 so other users can enter it.
  if (reach == Reach::AllUsers)
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores owner rwx on every entry so remove_all can delete trees a test made unreadable;
  // symlinks are skipped so their targets are left alone, and all errors are swallowed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream o(p, std::ios::binary);
  o << bytes;
  return p.string();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: the byte 0xa1 gives 'a' then '1'.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace vantrel::testing
