/*
 * Turns OpenSSL's error queue into one message: the whole queue is drained and only the newest
 * code is described.
 */
#include "app/core/openssl_util.h"

#include <openssl/err.h>

namespace vantrel {

std::string openssl_error_text(const std::string& fallback) {
  unsigned long last = 0, e;
  while ((e = ERR_get_error()) != 0) last = e;
  if (last == 0) return fallback;
  const char* reason = ERR_reason_error_string(last);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof(buf));
  return buf;
}

}  // namespace vantrel
