#include "app/core/digests.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <map>
#include <mutex>
#include <utility>

namespace vantrel {

namespace {

class DigestTable {
 public:
  ~DigestTable() {
    for (auto& [key, md] : table_) EVP_MD_free(md);
  }
  const EVP_MD* get(const std::string& name, const char* properties) {
    std::lock_guard<std::mutex> lock(mu_);
    auto key = std::make_pair(name, std::string(properties ? properties : ""));
    auto it = table_.find(key);
    if (it != table_.end()) return it->second;
    EVP_MD* md = EVP_MD_fetch(nullptr, name.c_str(), properties);
    ERR_clear_error();
    table_.emplace(std::move(key), md);
    return md;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, EVP_MD*> table_;
};

DigestTable& table() {
  // The library is set up first, so that its own clean-up at exit runs after
  // this table has freed what it fetched.
  static const bool initialised = OPENSSL_init_crypto(0, nullptr) == 1;
  (void)initialised;
  static DigestTable t;
  return t;
}

}  // namespace

const EVP_MD* fetched_digest(const std::string& name, const char* properties) {
  return table().get(name, properties);
}

const EVP_MD* fetched_digest_by_nid(int nid) {
  const char* name = OBJ_nid2sn(nid);
  return name ? fetched_digest(name) : nullptr;
}

}  // namespace vantrel
