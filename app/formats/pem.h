// PEM blocks decoded without a BIO per block: the common, regular layout is
// decoded here; anything else goes through libcrypto's PEM reader, so that
// odd files are read (or refused, with its words) exactly as before.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

struct PemBody {
  bool ok = false;
  std::string bytes;  // the decoded contents, when ok
  std::string error;  // libcrypto's reason, when not
};

// Decodes the first block labelled `label` ("CERTIFICATE", "PKCS7") in
// `text`, which starts at or before its BEGIN line and ends with its END line.
PemBody decode_pem(std::string_view text, const char* label);

}  // namespace vantrel
