// The keystore readers on an arbitrary listing: the bytes are what the Java
// key tool printed for "-list -rfc" (and for any "-exportcert" the reader
// asks for), read as a keystore and as the trust store, every certificate
// in it extracted and rendered, then the file summaries.
#include <algorithm>

#include "app/formats/java_keystore.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string listing(as_text(data, size));
  ScriptedRunner runner([&](const ProcessRequest&) {
    ProcessResult r;
    r.stdout_text = listing;
    return r;
  });
  {
    ReaderRun run(runner);
    process_java_keystore(run.ctx, "store.jks", "changeit", ".jks");
    show_file_summaries(run.ctx);
  }
  {
    ReaderRun run(runner);
    process_cacerts(run.ctx, "cacerts", "changeit");
    show_file_summaries(run.ctx);
  }
  return 0;
}
