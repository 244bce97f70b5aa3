// Immutable records shared by every stage of the analysis, the fatal-error
// type with its exit statuses, and the severity vocabulary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// A condition that stops the run; the message already carries its colours.
class VantrelError : public std::runtime_error {
 public:
  static constexpr int EXIT_OK = 0;
  static constexpr int EXIT_USER_ERROR = 1;
  static constexpr int EXIT_TOOL_MISSING = 127;
  static constexpr int EXIT_SIGINT = 130;

  explicit VantrelError(const std::string& message, int exit_code = EXIT_USER_ERROR)
      : std::runtime_error(message), message_(message), exit_code_(exit_code) {}
  const std::string& message() const { return message_; }
  int exit_code() const { return exit_code_; }

 private:
  std::string message_;
  int exit_code_;
};

inline const std::string SEVERITY_ERROR = "ERROR";
inline const std::string SEVERITY_WARNING = "WARNING";
inline const std::string SEVERITY_INFO = "INFO";
inline const std::string REPORT_CRITICAL = "CRITICAL";
inline const std::string REPORT_WARNING = "WARNING";
inline const std::string REPORT_INFO = "INFO";

// Severity word -> (glyph, label); warning and info glyphs carry U+FE0F.
std::pair<std::string, std::string> issue_display(const std::string& severity);

struct SubjectAltNames {
  std::vector<std::string> dns, ip, email, uri;
  bool empty() const { return dns.empty() && ip.empty() && email.empty() && uri.empty(); }
  bool operator==(const SubjectAltNames&) const = default;
};

// Basic Constraints as extracted: "present", "ca" and the optional "path_length".
struct BasicConstraints {
  bool present = false;
  std::optional<bool> ca;
  std::optional<long> path_length;
  bool operator==(const BasicConstraints&) const = default;
};

struct CertificateRegistryEntry;

struct CertificateInfo {
  std::optional<std::string> label;
  std::string subject;
  std::string issuer;
  std::optional<std::string> cn;
  std::string serial_number;
  int key_size = 0;
  std::string key_algo;
  std::optional<bool> ca_flag;
  std::string signature_algorithm;
  std::vector<std::string> key_usage;
  std::vector<std::string> extended_key_usage;
  SubjectAltNames subject_alternative_name;
  BasicConstraints basic_constraints;
  // Validity instants, seconds since the epoch (UTC).
  int64_t not_before = 0;
  int64_t not_after = 0;

  CertificateRegistryEntry to_registry_entry(bool matched, bool self_signed = false) const&;
  CertificateRegistryEntry to_registry_entry(bool matched, bool self_signed = false) &&;
};

struct CertificateRegistryEntry {
  std::optional<std::string> label;
  std::string subject;
  std::string issuer;
  std::string serial_number;
  int key_size = 0;
  std::string key_algo;
  std::optional<bool> ca_flag;
  std::string signature_algorithm;
  std::vector<std::string> key_usage;
  std::vector<std::string> extended_key_usage;
  SubjectAltNames subject_alternative_name;
  BasicConstraints basic_constraints;
  bool matched = true;
  std::string type = "CERT";  // "CSR" for signing requests
  // Certificates only: validity instants (seconds since the epoch, UTC) and
  // whether the certificate verifies with its own key.
  std::optional<int64_t> not_before;
  std::optional<int64_t> not_after;
  bool self_signed = false;
};

struct ActionItem {
  int priority = 3;
  std::string severity;
  std::string category;
  std::string file;
  std::optional<std::string> alias;
  std::string serial;
  std::string message;
  std::string action;
  std::optional<std::string> deadline;
  std::string cmd;
};

struct ChainEntry {
  std::vector<std::string> chain;
  std::string tag;
};

struct FileAnalysisStats {
  std::string file;
  int certificates = 0;
  int warnings = 0;
  int errors = 0;
  int actions = 0;
  // False when the file's contents could not be reached at all: unreadable
  // file, container that does not parse, keystore tool that refused or failed.
  bool readable = true;
};

}  // namespace vantrel
