// What the fuzz targets share: a private scratch folder, a console that
// formats everything and keeps nothing, a scripted tool runner and the
// summaries the driver prints after each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/config.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "app/core/process_runner.h"

namespace vantrel::fuzz {

// 2030-01-01T00:00:00Z: the instant the seed certificates are centred on.
inline constexpr int64_t kFuzzNow = 1893456000;

// A folder of this process below $TMPDIR (else /tmp), made on first use and
// removed with everything in it when the process exits normally.
const std::string& scratch_dir();

// scratch_dir()/relative, made with its parents; aborts when it cannot.
std::string scratch_folder(const std::string& relative);

// Writes bytes to path, created or truncated; aborts when it cannot (the
// harness is broken, not the code under test).
void write_file(const std::string& path, std::string_view bytes);

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The '/'-separated components of a path, empty ones included.
std::vector<std::string_view> path_components(std::string_view path);

// Takes and formats whatever is written to it and keeps nothing.
class DiscardStream : public std::ostream {
 public:
  DiscardStream() : std::ostream(&buffer_) {}

 private:
  struct Buffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  Buffer buffer_;
};

// A runner for readers of tool output: every program is installed at
// /fuzz/bin/NAME and every run is answered by the given function.
class ScriptedRunner : public ProcessRunner {
 public:
  explicit ScriptedRunner(std::function<ProcessResult(const ProcessRequest&)> answer) : answer_(std::move(answer)) {}
  ProcessResult run(const ProcessRequest& request) override { return answer_(request); }
  std::optional<std::string> find_program(const std::string& name) override { return "/fuzz/bin/" + name; }

 private:
  std::function<ProcessResult(const ProcessRequest&)> answer_;
};

// The answer of a runner for readers that start no tool.
inline ProcessResult tool_not_found(const ProcessRequest&) {
  ProcessResult r;
  r.outcome = ProcessResult::Outcome::NotFound;
  r.error = "not found on PATH";
  return r;
}

// One file's run: a discarding console with the built-in palette (so that
// the colour codes are written too), default settings and a fixed clock.
struct ReaderRun {
  explicit ReaderRun(ProcessRunner& runner) : ctx(console, settings, runner, Clock{kFuzzNow * 1000000}) {}
  DiscardStream out, err;
  Console console{out, err, builtin_palette()};
  Settings settings;
  AnalysisContext ctx;
};

// What the driver shows after a file: the chaining summaries by alias and
// by serial, the diagnostics and the remediation report.
void show_file_summaries(AnalysisContext& ctx);

}  // namespace vantrel::fuzz
