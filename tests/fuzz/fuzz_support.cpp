#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/analysis/assess_cert.h"
#include "app/remediation/actions.h"
#include "app/remediation/chain_summary.h"

namespace vantrel::fuzz {

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel_fuzz_XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

const std::string& scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

std::string scratch_folder(const std::string& relative) {
  std::string path = scratch_dir() + "/" + relative;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), ec.message().c_str());
    std::abort();
  }
  return path;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::perror(("write " + path).c_str());
    std::abort();
  }
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

void show_file_summaries(AnalysisContext& ctx) {
  show_chain_summary(ctx);
  show_chain_serial(ctx);
  show_diagnostics_resume(ctx);
  show_remediation_report(ctx, ctx.action_items, "REMEDIATION REPORT — fuzz input");
}

}  // namespace vantrel::fuzz
