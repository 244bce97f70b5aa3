#include "app/remediation/actions.h"

namespace vantrel {

void _add_action_item(int, const std::string&, const std::string&, const std::string&,
                      const std::optional<std::string>&, const std::string&, const std::string&,
                      const std::string&, const std::optional<std::string>&, const std::string&) {}

void _append_certificate_actions(X509*, const std::optional<std::string>&, const std::string&,
                                 const CertificateInfo&, const std::string&, std::optional<bool>) {}

void show_remediation_report(const std::vector<ActionItem>&, const std::string&) {}

}  // namespace vantrel
