// The key-database reader on arbitrary tool output. The input is split at
// NUL bytes into what the tool answers, in order: the database listing
// (format and password expiry), the certificate listing, the request
// listing, the exported certificate and the exported request; a missing
// part is an empty answer. Exports are written where the reader asks, in
// its private folder below the scratch folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/formats/key_database.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

namespace {

enum Part { KEYDB_LIST, CERT_LIST, CERTREQ_LIST, CERT_EXPORT, CERTREQ_EXPORT, PART_COUNT };

// The export file an extract command names last (after -file or -target);
// it must lie in the reader's private folder, below the scratch folder.
const std::string& export_target(const std::vector<std::string>& argv) {
  const std::string& target = argv.back();
  if (argv.size() < 2 || (argv[argv.size() - 2] != "-file" && argv[argv.size() - 2] != "-target") ||
      target.compare(0, scratch_dir().size() + 1, scratch_dir() + "/") != 0) {
    std::fprintf(stderr, "export outside the private folder: %s\n", target.c_str());
    std::abort();
  }
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader makes its private export folder below TMPDIR.
  static const bool tmpdir_set = setenv("TMPDIR", scratch_folder("tmp").c_str(), 1) == 0;
  if (!tmpdir_set) std::abort();
  std::vector<std::string> parts(PART_COUNT);
  const std::string_view input = as_text(data, size);
  for (size_t part = 0, start = 0; part < PART_COUNT && start <= input.size(); ++part) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    parts[part] = std::string(input.substr(start, end - start));
    start = end + 1;
  }
  ScriptedRunner runner([&](const ProcessRequest& request) {
    // argv: TOOL -locale en OBJECT ACTION -db FILE ...
    const std::vector<std::string>& argv = request.argv;
    const std::string object = argv.size() > 3 ? argv[3] : "", action = argv.size() > 4 ? argv[4] : "";
    ProcessResult r;
    if (action == "-list") {
      r.stdout_text = parts[object == "-keydb" ? KEYDB_LIST : object == "-cert" ? CERT_LIST : CERTREQ_LIST];
    } else if (object == "-cert") {
      write_file(export_target(argv), parts[CERT_EXPORT]);
    } else {
      write_file(export_target(argv), parts[CERTREQ_EXPORT]);
    }
    return r;
  });
  ReaderRun run(runner);
  process_kdb(run.ctx, "keys.kdb", "secret", ".kdb");
  show_file_summaries(run.ctx);
  return 0;
}
