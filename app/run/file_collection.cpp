#include "app/run/file_collection.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app/formats/format_table.h"
#include "app/core/interrupt.h"
#include "app/core/paths.h"

namespace vantrel {

namespace {

std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t pos = path.find('/', start);
    if (pos == std::string::npos) pos = path.size();
    if (pos > start) parts.push_back(path.substr(start, pos - start));
    start = pos + 1;
  }
  return parts;
}

std::vector<std::string> list_directory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool ext_in(const std::string& path, const std::set<std::string>& exts) {
  return exts.count(to_lower(extension_of(path))) != 0;
}

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId& o) const { return dev == o.dev && ino == o.ino; }
};

std::optional<DirId> dir_id(const std::string& path) {
  struct stat st;
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// Expands the components of a pattern from a starting folder. A folder
// already on the current path (a link loop) is never entered by a wildcard
// or "**"; a literal component is followed as written. Each (path,
// component) state is explored once: with several "**" the same folder is
// reached at the same component in many ways, which would otherwise cost
// time exponential in the number of "**".
class GlobWalker {
 public:
  explicit GlobWalker(std::vector<std::string> parts) : parts_(std::move(parts)) {}

  // Every path below start ("" = current directory, "/" = root) that
  // matches the components.
  void run(const std::string& start, std::vector<std::string>& out) {
    path_ids_.push_back(dir_id(start));
    match(start, 0, out);
    path_ids_.pop_back();
  }

 private:
  void match(const std::string& prefix, size_t index, std::vector<std::string>& out) {
    check_interrupted();
    if (index == parts_.size()) {
      out.push_back(prefix);
      return;
    }
    if (!visited_.emplace(prefix, index).second) return;
    const std::string& part = parts_[index];
    if (part == "**") {
      // Zero levels, then every non-hidden directory at any depth; a final
      // "**" also matches the non-hidden files at every depth.
      match(prefix, index + 1, out);
      if (!path_ids_.back()) return;
      const bool last = index + 1 == parts_.size();
      for (const auto& name : list_directory(prefix)) {
        if (name[0] == '.') continue;
        std::string child = join(prefix, name);
        if (auto id = dir_id(child)) {
          if (!on_path(*id)) descend(child, id, index, out);
        } else if (last) {
          out.push_back(child);
        }
      }
      return;
    }
    if (!has_wildcard(part)) {
      std::string child = join(prefix, part);
      struct stat st;
      if (::lstat(child.c_str(), &st) == 0) descend(child, dir_id(child), index + 1, out);
      return;
    }
    if (!path_ids_.back()) return;
    for (const auto& name : list_directory(prefix)) {
      if (::fnmatch(part.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
      std::string child = join(prefix, name);
      auto id = dir_id(child);
      if (!id || !on_path(*id)) descend(child, id, index + 1, out);
    }
  }

  // child (a directory when id is set) matched up to component index.
  void descend(const std::string& child, std::optional<DirId> id, size_t index, std::vector<std::string>& out) {
    path_ids_.push_back(id);
    match(child, index, out);
    path_ids_.pop_back();
  }

  bool on_path(const DirId& id) const {
    return std::find(path_ids_.begin(), path_ids_.end(), std::optional<DirId>(id)) != path_ids_.end();
  }

  static std::string join(const std::string& prefix, const std::string& name) {
    if (prefix.empty()) return name;
    if (prefix.back() == '/') return prefix + name;
    return prefix + "/" + name;
  }

  std::vector<std::string> parts_;
  // The directories along the current path, outermost first (nullopt where
  // a component is not a directory).
  std::vector<std::optional<DirId>> path_ids_;
  std::set<std::pair<std::string, size_t>> visited_;
};

void walk(const std::string& dir, const std::set<std::string>& exts, std::vector<std::string>& out) {
  check_interrupted();
  for (const auto& name : list_directory(dir)) {
    std::string child = dir == "." ? name : dir.back() == '/' ? dir + name : dir + "/" + name;
    struct stat lst;
    if (::lstat(child.c_str(), &lst) != 0) continue;
    if (S_ISDIR(lst.st_mode)) {
      walk(child, exts, out);
    } else if (is_regular_file(child) && ext_in(child, exts)) {
      // Links to files are followed; links to directories are not walked.
      out.push_back(child);
    }
  }
}

}  // namespace

std::optional<std::set<std::string>> resolve_ext_filter(const std::optional<std::vector<std::string>>& values) {
  if (!values || values->empty()) return std::nullopt;
  std::set<std::string> exts;
  for (const auto& v : *values) {
    std::string lower = to_lower(v);
    if (const auto* members = ext_alias_members(lower)) {
      exts.insert(members->begin(), members->end());
    } else {
      exts.insert(lower.rfind('.', 0) == 0 ? lower : "." + lower);
    }
  }
  return exts;
}

bool has_wildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

void sort_paths(std::vector<std::string>& paths) {
  std::vector<std::pair<std::vector<std::string>, std::string>> keyed;
  keyed.reserve(paths.size());
  for (auto& p : paths) keyed.emplace_back(split_components(p), std::move(p));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  paths.clear();
  for (auto& k : keyed) paths.push_back(std::move(k.second));
}

std::vector<std::string> _build_file_list_from_glob(const std::string& pattern,
                                                    const std::optional<std::set<std::string>>& ext_filter) {
  const std::set<std::string>& active = ext_filter ? *ext_filter : _RECOGNIZED_EXTENSIONS();
  if (!has_wildcard(pattern)) {
    if (is_regular_file(pattern)) return {pattern};
    return {};
  }
  std::string prefix = pattern[0] == '/' ? "/" : "";
  GlobWalker walker(split_components(pattern));
  std::vector<std::string> matches;
  walker.run(prefix, matches);
  std::vector<std::string> result;
  for (auto& m : matches)
    if (is_regular_file(m) && ext_in(m, active)) result.push_back(normalise_path(m));
  sort_paths(result);
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

std::vector<std::string> walk_directory(const std::string& dir, const std::set<std::string>& exts) {
  std::vector<std::string> result;
  walk(normalise_path(dir), exts, result);
  sort_paths(result);
  return result;
}

}  // namespace vantrel
