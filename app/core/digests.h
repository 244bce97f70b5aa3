// Message digests fetched once for the life of the process, in one place,
// and freed when it ends (so a leak checker sees nothing left).
#pragma once

#include <openssl/evp.h>

#include <string>

namespace vantrel {

// The digest of that name ("SHA256", "MD5", ...) with the given fetch
// properties; nullptr when the library has none.
const EVP_MD* fetched_digest(const std::string& name, const char* properties = nullptr);
// The digest of a signature's hash NID; nullptr when unsupported.
const EVP_MD* fetched_digest_by_nid(int nid);

}  // namespace vantrel
