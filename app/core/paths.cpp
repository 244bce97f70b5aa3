/*
 * Provides string helpers for path text next to thin POSIX wrappers for stat, readlink and reading
 * a whole file. The name helpers work on the text alone and never touch the file system.
 * extension_of and stem_of share extension_dot, so both split a last component at the same dot.
 * read_file_bytes reports each failure as std::system_error carrying errno.
 */
#include "app/core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

namespace vantrel {

bool is_regular_file(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts, and any stat failure reads as
  // false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_path(const std::string& a, const std::string& b) {
  // An empty first part yields b unchanged, so join_path("", "x") is "x" rather than "/x".
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string dirname_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  // For "/etc" the only slash is at 0, so the directory is the root rather than an empty string.
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string base_name(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

namespace {
// Position of the extension's dot in a last component, npos when none.
size_t extension_dot(const std::string& base) {
  // A name made only of dots, such as "..", has no extension.
  size_t first = base.find_first_not_of('.');
  if (first == std::string::npos) return std::string::npos;
  size_t dot = base.rfind('.');
  // The dot must come after the first non-dot character: for "a.tar.gz" first is 0 and the dot is
  // 5, giving ".gz"; for ".profile" the only dot is at 0, before first = 1.
  return dot != std::string::npos && dot > first ? dot : std::string::npos;
}
}  // namespace

std::string extension_of(const std::string& path) {
  std::string base = base_name(path);
  size_t dot = extension_dot(base);
  return dot == std::string::npos ? "" : base.substr(dot);
}

std::string stem_of(const std::string& path) {
  std::string base = base_name(path);
  size_t dot = extension_dot(base);
  return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string to_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string normalise_path(const std::string& path) {
  if (path.empty()) return path;
  // An absolute path keeps its leading slash, and each later part goes behind exactly one slash,
  // so "a//b/./" becomes "a/b".
  std::string result = path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!result.empty() && result.back() != '/') result += '/';
      result += part;
    }
    start = end + 1;
  }
  // A path made only of "." parts, such as "./.", collapses to ".".
  return result.empty() ? "." : result;
}

std::string own_executable_path() {
  char buf[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length n; any
  // failure yields ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  return std::string(buf, static_cast<size_t>(n));
}

std::string read_file_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category());
  }
  // Opening a directory read-only succeeds, so it is rejected here with EISDIR.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw std::system_error(EISDIR, std::generic_category());
  }
  // Read straight into the string sized from fstat; what lies past that size
  // (a file that grew, or one that tells no size) is read through a buffer.
  std::string data(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0, '\0');
  size_t used = 0;
  char buf[65536];
  for (;;) {
    // While used is below the fstat size, reads land inside data; after that each read goes to buf
    // and is appended. A 10-byte file fills data in one read, then a read into buf returns 0 and
    // ends the loop.
    const bool in_place = used < data.size();
    ssize_t n = in_place ? ::read(fd, data.data() + used, data.size() - used) : ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      // An interrupted read is retried; any other error closes the descriptor before throwing.
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category());
    }
    if (n == 0) break;
    if (in_place) {
      used += static_cast<size_t>(n);
    } else {
      data.append(buf, static_cast<size_t>(n));
      used = data.size();
    }
  }
  // Trims data when the file proved shorter than fstat reported.
  data.resize(used);
  ::close(fd);
  return data;
}

}  // namespace vantrel
