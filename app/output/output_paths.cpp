/*
 * Builds the pieces of export file names and writes output files. Host, source, date and time
 * parts come from the context and a microsecond clock value, all rendered in UTC through
 * format_utc, and floor_div keeps instants before the epoch on the right second. make_directories
 * creates a target directory one component at a time, and write_file_replacing then puts the
 * content in place through a temporary file and a rename. Both return an error text on failure and
 * nullopt on success.
 */
#include "app/output/output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "app/core/context.h"
#include "app/core/paths.h"

namespace vantrel {

std::string _ext_subdir(const std::string& filename) {
  std::string ext = extension_of(filename);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext.empty() ? "other" : to_lower(ext);
}

std::string _source_output_name(const AnalysisContext& _ctx, const std::string& filename) {
  if (_ctx._cacerts_mode) return "cacerts";
  // Trailing separators are dropped first so that a path given as a directory, like "certs/",
  // still names its last component; a path made only of separators ends empty and falls through to
  // "cacerts".
  std::string p = filename;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  std::string name = base_name(p);
  if (name.empty() || name == "-cacerts") return "cacerts";
  return name;
}

std::string output_host_part(const AnalysisContext& _ctx) {
  if (!_ctx._remote_hostname.empty()) return _ctx._remote_hostname;
  // The buffer is zeroed and one byte is held back, so the text stays terminated even when a long
  // name fills the rest; a failing call gives "localhost".
  char buf[256] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return "localhost";
  std::string host(buf);
  // Only the part before the first dot is kept, so "node1.lan" becomes "node1".
  auto dot = host.find('.');
  if (dot != std::string::npos) host.resize(dot);
  return host;
}

std::string format_utc(int64_t seconds, const char* fmt) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof(buf), fmt, &tm);
  return std::string(buf, n);
}

namespace {
// Division that rounds toward minus infinity: floor_div(-1, 1000000) is -1, where plain integer
// division gives 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

std::string iso_utc_us(int64_t utc_us) {
  int64_t secs = floor_div(utc_us, 1000000);
  // With floor_div and a positive divisor the remainder is always 0 to 999999; for utc_us = -1,
  // secs is -1 and micros is 999999, which gives 23:59:59.999999 on the day before the epoch.
  int64_t micros = utc_us - secs * 1000000;
  char frac[16];
  std::snprintf(frac, sizeof(frac), ".%06lld", static_cast<long long>(micros));
  return format_utc(secs, "%Y-%m-%dT%H:%M:%S") + frac + "+00:00";
}

std::string output_date_part(const AnalysisContext& _ctx, int64_t now_us, bool use_reference) {
  if (use_reference && _ctx.reference_date) return format_utc(*_ctx.reference_date, "%Y%m%d");
  return format_utc(floor_div(now_us, 1000000), "%Y%m%d");
}

std::string output_time_part(int64_t now_us) { return format_utc(floor_div(now_us, 1000000), "%HH%M"); }

std::optional<std::string> reference_date_text(const AnalysisContext& _ctx) {
  if (!_ctx.reference_date) return std::nullopt;
  return format_utc(*_ctx.reference_date, "%Y-%m-%d");
}

std::string file_name_part(const std::string& path) {
  // The loop stops at one character, so "/" stays "/" instead of becoming empty, while "a/b/"
  // becomes "a/b".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return base_name(p);
}

std::optional<std::string> make_directories(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  // Walk the components so that the failing errno is the one reported.
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    // The empty part before a leading '/' and bare "." or ".." prefixes are skipped; for "/a/b"
    // mkdir is called on "/a" and then on "/a/b".
    if (partial.empty() || partial == "." || partial == "..") continue;
    if (::mkdir(partial.c_str(), 0777) != 0) {
      int e = errno;
      // An existing directory counts as success; an existing non-directory is reported as ENOTDIR
      // rather than EEXIST.
      if (e == EEXIST && is_directory(partial)) continue;
      if (e == EEXIST) e = ENOTDIR;
      return std::string(std::strerror(e));
    }
  }
  return std::nullopt;
}

std::optional<std::string> write_file_replacing(const std::string& path, const std::string& content) {
  // A short fixed name, so any target name the file system accepts also
  // leaves room for the temporary one.
  std::string tmpl = dirname_of(path) + "/.vantrel-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::string(std::strerror(errno));
  // Every failure after mkstemp goes through here: the descriptor is closed if it is still open
  // and the temporary name is removed. The error code is taken as an argument, so it is captured
  // before close and unlink can change errno.
  auto fail = [&](int e) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return std::string(std::strerror(e));
  };
  // mkstemp creates 0600; give the file the mode an ordinary create would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // umask can only be read by setting it, hence the set-and-restore just above; with a mask of 022
  // the file gets mode 0644.
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail(errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // An interrupted write is retried, and a short write advances done so the loop writes the
      // rest.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  int rc = ::close(fd);
  // fd is cleared before rc is checked, so fail does not close the descriptor a second time.
  fd = -1;
  if (rc != 0) return fail(errno);
  // The rename replaces any existing file at path in one step; because the temporary file sits in
  // the same directory, the rename stays within one file system.
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

}  // namespace vantrel
