// Small OpenSSL helpers: owning handles and error texts.
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace vantrel {

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct BioDeleter {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The reason of the most recent OpenSSL error (queue cleared), or fallback.
std::string openssl_error_text(const std::string& fallback);

}  // namespace vantrel
