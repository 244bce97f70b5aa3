// Remediation actions and the prioritised report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/analysis/assess_cert.h"
#include "app/core/context.h"
#include "app/core/records.h"
#include "app/remediation/renewal_commands.h"

namespace vantrel {

inline const std::string ACTION_RENEW_NOW = "Renew the certificate immediately.";
inline const std::string ACTION_PLAN_RENEWAL = "Plan certificate renewal before expiry date.";
inline const std::string ACTION_REGENERATE_KEY =
    "Regenerate with minimum 2048-bit RSA or 256-bit EC key.";
inline const std::string ACTION_REGENERATE_CSR =
    "Regenerate CSR with minimum 2048-bit RSA or 256-bit EC key.";
inline const std::string ACTION_REPLACE_SHA256 = "Replace certificate using SHA256withRSA or stronger.";
inline const std::string ACTION_PLAN_SHA256 = "Plan migration to SHA256withRSA at next renewal.";
inline const std::string ACTION_REPLACE_SELFSIGN =
    "Submit a CSR to a trusted CA and replace this self-signed certificate.";
inline const std::string ACTION_VERIFY_CA_FLAG =
    "Verify certificate profile and add Basic Constraints if required.";


// Appends the action to the file's action_items.
void _add_action_item(AnalysisContext& _ctx, int priority, const std::string& severity,
                      const std::string& category, const std::string& source_file,
                      const std::optional<std::string>& alias, const std::string& serial,
                      const std::string& message, const std::string& action,
                      const std::optional<std::string>& deadline = std::nullopt,
                      const std::string& cmd = "");

// The actions a judged certificate of _ctx._current_file calls for; family
// chooses the renewal commands.
void _append_certificate_actions(AnalysisContext& _ctx, const CertificateAssessment& assessment,
                                 const std::optional<std::string>& alias, CommandFamily family);

// Command for the "cmd" of a certificate's actions: empty unless the report
// asks for commands; the CA replacement pair for a CA, else the renewal.
std::string _routed_cmd(const AnalysisContext& _ctx, CommandFamily family, const std::string& source_file,
                        const std::optional<std::string>& alias, const CertificateInfo& info);

// Prints nothing for an empty list.
void show_remediation_report(const AnalysisContext& _ctx, const std::vector<ActionItem>& items,
                             const std::string& title = "REMEDIATION REPORT");

}  // namespace vantrel
