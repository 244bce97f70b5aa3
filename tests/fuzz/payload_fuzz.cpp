// The launcher's payload walker on an arbitrary block in memory, unpacking
// into a fresh folder below the scratch folder each time. A small reader of
// the block format here says what the walker must do: refuse the block
// before writing anything, or leave exactly the entries it names (the last
// entry of a name wins), nothing written through a link. Blocks whose links
// could point out of the scratch folder are never unpacked.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel::fuzz;

namespace {

struct Entry {
  std::string name;
  bool is_link = false;
  std::string content;  // the link target for a link
};

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "payload walker: %s\n", what.c_str());
  std::abort();
}

// A text ended by NUL within [at, end) and shorter than a name may be.
std::optional<std::string_view> text_at(std::string_view block, size_t at, size_t end) {
  size_t nul = block.find('\0', at);
  if (nul == std::string_view::npos || nul >= end || nul - at >= LAUNCHER_NAME_SIZE) return std::nullopt;
  return block.substr(at, nul - at);
}

uint64_t u64_at(std::string_view block, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(block[at + i]);
  return v;
}

bool stays_inside(std::string_view name) {
  for (std::string_view part : path_components(name))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// The entries of a block that holds together and writes only below the
// unpack folder; nullopt for any other block after the magic.
std::optional<std::vector<Entry>> sound_entries(std::string_view block) {
  if (block.size() < 3 + 1 + 8) return std::nullopt;
  const size_t end = block.size() - 8;
  std::vector<Entry> entries;
  for (size_t p = 3;;) {
    auto name = text_at(block, p, end);
    if (!name) return std::nullopt;
    p += name->size() + 1;
    if (name->empty()) {
      if (p != end || u64_at(block, end) != end) return std::nullopt;
      break;
    }
    if (p >= end || !stays_inside(*name)) return std::nullopt;
    Entry e{std::string(*name), (block[p++] & 2) != 0, ""};
    if (e.is_link) {
      auto target = text_at(block, p, end);
      if (!target) return std::nullopt;
      e.content = std::string(*target);
      p += target->size() + 1;
    } else {
      if (end - p < 8) return std::nullopt;
      uint64_t size = u64_at(block, p);
      p += 8;
      if (size > end - p) return std::nullopt;
      e.content = std::string(block.substr(p, size));
      p += size;
    }
    entries.push_back(std::move(e));
  }
  for (const auto& link : entries)
    if (link.is_link)
      for (const auto& other : entries)
        if (other.name.compare(0, link.name.size() + 1, link.name + "/") == 0) return std::nullopt;
  return entries;
}

// Link targets start two bytes after a name's NUL, behind a flags byte with
// the link bit, in any reading of the block. True when one of them is
// absolute or climbs with "..".
bool may_link_outside(std::string_view block) {
  for (size_t i = 2; i < block.size(); ++i) {
    if (block[i - 2] != '\0' || !(block[i - 1] & 2)) continue;
    std::string_view target = block.substr(i, block.find('\0', i) - i);
    if (!target.empty() && target[0] == '/') return true;
    for (std::string_view part : path_components(target))
      if (part == "..") return true;
  }
  return false;
}

// What lies below dir: regular files with their content and links with
// their target, by path relative to dir; links are not followed.
void list_tree(const std::string& dir, const std::string& relative, std::map<std::string, Entry>& found,
               std::set<std::string>& folders) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) fault("cannot list " + dir);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name, rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) fault("cannot stat " + path);
    if (S_ISDIR(st.st_mode)) {
      folders.insert(rel);
      list_tree(path, rel, found, folders);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(LAUNCHER_PATH_SIZE, '\0');
      ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) fault("cannot read link " + path);
      target.resize(static_cast<size_t>(n));
      found[rel] = Entry{rel, true, target};
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      found[rel] = Entry{rel, false, std::string(std::istreambuf_iterator<char>(in), {})};
    } else {
      fault("unexpected file type at " + path);
    }
  }
  ::closedir(d);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view block = as_text(data, size);
  if (may_link_outside(block)) return 0;
  // A fresh folder each time: the walker remembers the folders it made.
  static const std::string runs = scratch_folder("runs");
  static unsigned long run_number = 0;
  const std::string dir = runs + "/" + std::to_string(run_number++);

  launcher_main_entry_path[0] = '\0';
  launcher_extraction_began = 0;
  unpack_outcome outcome;
  unpack_payload_block(data, size, dir.c_str(), &outcome);

  const bool magic = block.substr(0, 3) == "KAX";
  const auto entries = magic ? sound_entries(block) : std::nullopt;
  if ((outcome.status == UNPACK_NO_MAGIC) != !magic) fault("magic misjudged");
  if (outcome.status == UNPACK_BAD_BLOCK && entries) fault("a sound block was refused");
  if (outcome.status != UNPACK_NO_MAGIC && outcome.status != UNPACK_BAD_BLOCK && !entries)
    fault("a faulty block was not refused");
  if (!entries) {
    if (exists(dir)) fault("a refused block wrote something");
    return 0;
  }

  std::map<std::string, Entry> found;
  std::set<std::string> folders;
  if (exists(dir)) list_tree(dir, "", found, folders);
  std::map<std::string, Entry> expected;  // the last entry of each name
  std::set<std::string> names;
  for (const auto& e : *entries) {
    expected[e.name] = e;
    names.insert(e.name);
  }
  // Whatever the outcome: every file and link found is an entry's, so
  // nothing was written through a link.
  for (const auto& [path, e] : found)
    if (!names.count(path)) fault("'" + path + "' is no entry's name");
  for (const auto& folder : folders) {
    auto next = names.lower_bound(folder + "/");
    if (next == names.end() || next->compare(0, folder.size() + 1, folder + "/") != 0)
      fault("folder '" + folder + "' holds no entry");
  }
  if (outcome.status == UNPACK_DONE) {
    if (!entries->empty() && std::string(launcher_main_entry_path) != dir + "/" + entries->front().name)
      fault("main entry path " + std::string(launcher_main_entry_path));
    for (const auto& [name, e] : expected) {
      auto it = found.find(name);
      if (it == found.end() || it->second.is_link != e.is_link || it->second.content != e.content)
        fault("entry '" + name + "' not unpacked as given");
    }
  }
  if (exists(dir) && remove_directory_tree(dir.c_str()) != 0) fault("cannot remove " + dir);
  return 0;
}
