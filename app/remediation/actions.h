// Remediation actions and the prioritised report.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/records.h"

namespace vantrel {

void _add_action_item(int priority, const std::string& severity, const std::string& category,
                      const std::string& source_file, const std::optional<std::string>& alias,
                      const std::string& serial, const std::string& message,
                      const std::string& action,
                      const std::optional<std::string>& deadline = std::nullopt,
                      const std::string& cmd = "");

void _append_certificate_actions(X509* cert, const std::optional<std::string>& alias,
                                 const std::string& expiration_message,
                                 const CertificateInfo& info,
                                 const std::string& expiry_severity = "",
                                 std::optional<bool> is_self_signed = std::nullopt);

void show_remediation_report(const std::vector<ActionItem>& items,
                             const std::string& title = "REMEDIATION REPORT");

}  // namespace vantrel
