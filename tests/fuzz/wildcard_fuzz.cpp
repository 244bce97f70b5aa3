// The wildcard expansion of --file on arbitrary patterns, run in a small
// fixed tree of the scratch folder: hidden entries, links to files and to
// directories (a loop among them), a dangling link, names with wildcard
// characters. Patterns that would leave the tree (absolute, or with a ".."
// component) are not run: the tree is all the target may read.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/core/paths.h"
#include "app/formats/format_table.h"
#include "app/run/file_collection.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

namespace {

void make_tree(const std::string& root) {
  for (const char* dir : {"certs/sub", "certs/.secret", "deep/1/2/3", "[x]"}) scratch_folder("tree/" + std::string(dir));
  for (const char* file : {"a.pem", "b.CRT", "notes.txt", ".hidden.pem", "sp ace.der", "[x].pem", "certs/x.der",
                           "certs/y.p12", "certs/sub/z.pem", "certs/.secret/k.pem", "deep/1/2/3/leaf.cer", "[x]/in.p7b"})
    write_file(root + "/" + file, "");
  const struct {
    const char* target;
    const char* name;
  } links[] = {{".", "loop"}, {"..", "certs/up"}, {"a.pem", "file-link.pem"}, {"missing.pem", "dangling.pem"}};
  for (const auto& l : links)
    if (::symlink(l.target, (root + "/" + l.name).c_str()) != 0) {
      std::perror(l.name);
      std::abort();
    }
}

bool leaves_the_tree(const std::string& pattern) {
  if (pattern.empty() || pattern[0] == '/' || pattern.find('\0') != std::string::npos) return true;
  for (std::string_view part : path_components(pattern))
    if (part == "..") return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool in_tree = [] {
    const std::string root = scratch_folder("tree");
    make_tree(root);
    return ::chdir(root.c_str()) == 0;
  }();
  if (!in_tree) std::abort();
  const std::string pattern(as_text(data, size));
  if (leaves_the_tree(pattern)) return 0;
  const std::vector<std::string> files = _build_file_list_from_glob(pattern, std::nullopt);
  // Without a wildcard: the path itself when it is a regular file. Else
  // every result is a regular file of the tree with a recognised extension,
  // listed once, in order.
  if (!has_wildcard(pattern)) {
    if (files != (is_regular_file(pattern) ? std::vector<std::string>{pattern} : std::vector<std::string>{})) {
      std::fprintf(stderr, "pattern '%s' without a wildcard\n", pattern.c_str());
      std::abort();
    }
    return 0;
  }
  for (const auto& f : files) {
    if (f.empty() || f[0] == '/' || !is_regular_file(f) ||
        !_RECOGNIZED_EXTENSIONS().count(to_lower(extension_of(f)))) {
      std::fprintf(stderr, "pattern '%s' gave '%s'\n", pattern.c_str(), f.c_str());
      std::abort();
    }
  }
  std::vector<std::string> sorted = files;
  sort_paths(sorted);
  if (sorted != files || std::adjacent_find(files.begin(), files.end()) != files.end()) {
    std::fprintf(stderr, "pattern '%s': results not sorted or repeated\n", pattern.c_str());
    std::abort();
  }
  return 0;
}
