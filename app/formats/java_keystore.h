// PKCS#12 files, Java keystores and the Java trust store, read through the
// Java key tool: one listing of the whole store, with its certificates in
// PEM, then every certificate through the per-certificate pipeline.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/context.h"

namespace vantrel {

// Full path of "keytool", else "runmqktool", on the search path.
std::optional<std::string> find_key_tool(ProcessRunner& runner);

void process_java_keystore(AnalysisContext& _ctx, const std::string& filename, const std::string& password,
                           const std::string& ext);
void process_cacerts(AnalysisContext& _ctx, const std::string& filename, const std::string& password);

// The trust store of the installed Java runtime: from the runtime's own
// java.home, else JAVA_HOME, else the java on the search path.
std::optional<std::string> _find_cacerts_from_java(ProcessRunner& runner);

// One entry of a listing: its whole alias, its entry type and the first
// certificate after its alias line (cut before the END line), if any.
struct KeystoreEntry {
  std::string alias;
  std::string type;
  std::optional<std::string> pem;
};
std::vector<KeystoreEntry> _parse_keystore_listing(const std::string& listing);

}  // namespace vantrel
