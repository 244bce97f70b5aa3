// Reads one DER certificate signing request with the bounds-checked DER
// reader: the subject, where its key, to-be-signed bytes and signature lie,
// its signature algorithm and the extensions it asks for. libcrypto is asked
// only for OID names and digests; loading the key and verifying the
// signature are left to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/der.h"
#include "app/analysis/x509_reader.h"

namespace vantrel {

// One subject alternative name of a kind the analysis shows.
struct RequestAltName {
  enum class Kind { Dns, Ip, Email, Uri };
  Kind kind = Kind::Dns;
  std::optional<std::string> value;  // nullopt: an IP address that is neither 4 nor 16 bytes
};

// One requested extension, in the order of the request.
struct RequestExtension {
  // Other: not shown, or a usage or name extension whose value does not decode.
  enum class Kind { KeyUsage, ExtKeyUsage, SubjectAltName, Other };
  Kind kind = Kind::Other;
  std::string oid;                      // dotted
  std::vector<std::string> usages;      // Key Usage flags, or Extended Key Usage names
  std::vector<RequestAltName> names;    // the shown alternative names, in order
};

struct ParsedRequest {
  std::string der;  // the whole request
  std::string subject;  // RFC 4514
  std::optional<std::string> cn;  // the first common name, as UTF-8
  DerSpan tbs, spki;              // to-be-signed bytes, SubjectPublicKeyInfo
  std::string signature_value;    // the signature bits as bytes (unused low bits cleared)
  int signature_nid = 0;       // of the signature algorithm; NID_undef (0) when unknown
  int signature_hash_nid = 0;  // NID_undef when none or unknown
  std::vector<RequestExtension> extensions;
};

struct RequestRead {
  std::optional<ParsedRequest> request;
  std::string error;        // the reason, when there is no request
  bool structural = false;  // the encoding itself is refused
  explicit operator bool() const { return request.has_value(); }
};

// Reads the first request in `der`. `exact`: bytes after it are an error
// ("trailing data after the request"), as for a DER file; a PEM block may
// carry them. Never throws for any input.
RequestRead read_request(der::Bytes der, bool exact);

}  // namespace vantrel
