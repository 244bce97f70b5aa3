// The signing-request reader on arbitrary bytes (PEM or DER), with the
// summaries the driver prints after a file.
#include "app/formats/csr.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratch_dir() + "/input.csr";
  write_file(path, as_text(data, size));
  ScriptedRunner runner(tool_not_found);
  ReaderRun run(runner);
  process_csr(run.ctx, path, ".csr", std::nullopt, 0);
  show_file_summaries(run.ctx);
  return 0;
}
