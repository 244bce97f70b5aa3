// The certificate-file readers on arbitrary bytes: the same file read as a
// certificate file (PEM or DER detection, splitting into blocks) and as a
// PKCS#7 bundle, every certificate extracted and rendered, then the
// summaries the driver prints after a file.
#include "app/formats/cert_files.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratch_dir() + "/input";
  write_file(path, as_text(data, size));
  ScriptedRunner runner(tool_not_found);
  {
    ReaderRun run(runner);
    process_pem(run.ctx, path, ".pem");
    show_file_summaries(run.ctx);
  }
  {
    ReaderRun run(runner);
    process_p7b(run.ctx, path, ".p7b");
    show_file_summaries(run.ctx);
  }
  return 0;
}
