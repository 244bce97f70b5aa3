/*
 * Turns the findings of a certificate assessment into prioritised remediation items stored in the
 * context, then prints them as a report grouped by priority and then by file. Each finding maps to
 * a priority, a severity label, a category and a fixed action text. A suggested command, built
 * lazily from the certificate's details, can be attached to each item. Within a file group, the
 * report keeps items in the order they were added.
 */
#include "app/remediation/actions.h"

#include <map>

#include "app/analysis/checks.h"
#include "app/core/paths.h"

namespace vantrel {

void _add_action_item(AnalysisContext& _ctx, int priority, const std::string& severity, const std::string& category,
                      const std::string& source_file, const std::optional<std::string>& alias,
                      const std::string& serial, const std::string& message,
                      const std::string& action, const std::optional<std::string>& deadline,
                      const std::string& cmd) {
  _ctx.action_items.push_back(
      ActionItem{priority, severity, category, source_file, alias, serial, message, action, deadline, cmd});
}

// No command is built unless report_cmd is set. A certificate whose ca_flag equals true gets a
// replace-CA command; any other gets a CSR command built from its subject, key size and algorithm
// and the configured RSA key size.
std::string _routed_cmd(const AnalysisContext& _ctx, CommandFamily family, const std::string& source_file,
                        const std::optional<std::string>& alias, const CertificateInfo& info) {
  if (!_ctx.report_cmd) return "";
  if (info.ca_flag == true) return _build_replace_ca_cmd(family, source_file, alias);
  return _build_csr_cmd(family, source_file, alias, info.subject, info.key_size, info.key_algo,
                        _ctx.settings.CMD_RSA_KEY_SIZE);
}

void _append_certificate_actions(AnalysisContext& _ctx, const CertificateAssessment& assessment,
                                 const std::optional<std::string>& alias, CommandFamily family) {
  const CertificateInfo& info = assessment.info;
  const std::string file = _ctx._current_file;
  const std::string& serial = info.serial_number;
  // Built once, on the first action that needs it.
  std::optional<std::string> cmd_cache;
  auto cmd = [&]() -> const std::string& {
    if (!cmd_cache) cmd_cache = _routed_cmd(_ctx, family, file, alias, info);
    return *cmd_cache;
  };
  auto add = [&](int priority, const std::string& severity, const std::string& category,
                 const std::string& message, const std::string& action, const std::string& c) {
    _add_action_item(_ctx, priority, severity, category, file, alias, serial, message, action,
                     std::nullopt, c);
  };

  const ExpiryResult& expiry = assessment.expiry;
  // An expiry message whose severity is neither error nor warning adds no item.
  if (!expiry.message.empty()) {
    if (expiry.severity == SEVERITY_ERROR)
      add(1, REPORT_CRITICAL, "EXPIRY", expiry.message, ACTION_RENEW_NOW, cmd());
    else if (expiry.severity == SEVERITY_WARNING)
      add(2, REPORT_WARNING, "EXPIRY", expiry.message, ACTION_PLAN_RENEWAL, cmd());
  }

  if (is_weak_key(info.key_size, info.key_algo))
    add(1, REPORT_CRITICAL, "KEY_SIZE", _weak_key_action_message(info.key_size, info.key_algo),
        ACTION_REGENERATE_KEY, cmd());

  const std::string& hash_name = assessment.hash_name;
  const std::string& status = assessment.signature_status;
  // Any signature issue not rated as a warning, an error included, becomes a P1 item; only
  // warnings drop to P2.
  if (auto issue = _signature_issue(status, hash_name)) {
    if (issue->severity != SEVERITY_WARNING)
      add(1, REPORT_CRITICAL, "ALGORITHM", _signature_action_message(status, hash_name),
          ACTION_REPLACE_SHA256, cmd());
    else
      add(2, REPORT_WARNING, "ALGORITHM", _signature_action_message(status, hash_name),
          ACTION_PLAN_SHA256, cmd());
  }

  if (info.ca_flag == true) return;  // rules 4 and 5 only concern non-CA certificates
  if (!assessment.self_signed) return;
  // A self-signed non-CA certificate always yields a P1 item. The P3 CA_FLAG note is added beside
  // it only when !info.ca_flag holds, and it carries an empty command, so it never forces the
  // command to be built.
  add(1, REPORT_CRITICAL, "SELF_SIGNED", MSG_SELF_SIGNED_NON_CA, ACTION_REPLACE_SELFSIGN, cmd());
  if (!info.ca_flag)
    add(3, REPORT_INFO, "CA_FLAG", MSG_CA_FLAG_MISSING, ACTION_VERIFY_CA_FLAG, "");
}

namespace {

struct PriorityStyle {
  std::string colour, label, subtitle;
};

// Any priority other than 1 or 2 takes the P3 style.
PriorityStyle _p_config(const Palette& c_colors, int priority) {
  switch (priority) {
    case 1: return {c_colors.red04, "❌ P1 CRITICAL", "blocking — act immediately"};
    case 2: return {c_colors.yellow01, "⚠️  P2 WARNING", "plan before deadline"};
    default: return {c_colors.blue01, "ℹ️  P3 INFO", "verify when convenient"};
  }
}

std::string repeat(const std::string& unit, size_t n) {
  std::string r;
  r.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) r += unit;
  return r;
}

// Pads by byte count, which matches the display width for the ASCII category names used here.
std::string pad_right(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

void show_remediation_report(const AnalysisContext& _ctx, const std::vector<ActionItem>& items,
                             const std::string& title) {
  if (items.empty()) return;
  // Seeding keys 1 to 3 makes the counts line print 0 for an empty priority. The sections below
  // cover priorities 1 to 3, while the total counts every item. The map stores pointers into
  // items, so items must stay unchanged during the call.
  std::map<int, std::vector<const ActionItem*>> by_priority{{1, {}}, {2, {}}, {3, {}}};
  for (const auto& item : items) by_priority[item.priority].push_back(&item);

  const Palette& c = _ctx.colors();
  std::ostream& o = _ctx.out();
  // A 102-character rule of '=' with '#' at both ends.
  std::string thick(102, '=');
  thick.front() = thick.back() = '#';
  o << "\n";
  o << c.colored(c.blue01, thick) << "\n";
  o << c.colored(c.blue01, title) << "\n";
  o << "Total: " << items.size() << " action(s)  —  " << c.red04 << "P1:" << by_priority[1].size()
    << c.endcolor << "  " << c.yellow01 << "P2:" << by_priority[2].size() << c.endcolor << "  "
    << c.blue01 << "P3:" << by_priority[3].size() << c.endcolor << "\n";
  o << c.colored(c.blue01, thick) << "\n\n";

  // repeat is needed because "─" is a multi-byte character that std::string(n, c) cannot repeat.
  const std::string thin = repeat("─", 100);
  for (int priority = 1; priority <= 3; ++priority) {
    const auto& list = by_priority[priority];
    if (list.empty()) continue;
    PriorityStyle style = _p_config(c, priority);
    o << style.colour << style.label << " (" << list.size() << " action(s)) — " << style.subtitle
      << c.endcolor << "\n";
    o << c.colored(style.colour, thin) << "\n";

    std::vector<std::string> files;
    // files records each file in order of first appearance for printing, and the map only serves
    // lookups, since its own iteration order would be sorted by name.
    std::map<std::string, std::vector<const ActionItem*>> by_file;
    for (const ActionItem* item : list) {
      auto& bucket = by_file[item->file];
      if (bucket.empty()) files.push_back(item->file);
      bucket.push_back(item);
    }
    for (const auto& file : files) {
      o << "  " << c.cyan01 << "[" << base_name(file) << "]" << c.endcolor << "\n";
      for (const ActionItem* item : by_file[file]) {
        o << "    " << style.colour << "► " << pad_right(item->category, 12) << c.endcolor;
        if (item->alias && !item->alias->empty()) o << "  alias:" << *item->alias;
        if (!item->serial.empty()) o << "  serial:" << item->serial;
        if (item->deadline && !item->deadline->empty()) o << "  deadline:" << *item->deadline;
        o << "\n";
        // Messages are passed through _strip_ansi before printing, while the category and command
        // lines get the report's own colours.
        o << "      msg   : " << _strip_ansi(item->message) << "\n";
        o << "      action: " << item->action << "\n";
        if (!item->cmd.empty()) o << "      cmd   : " << c.cyan01 << item->cmd << c.endcolor << "\n";
      }
    }
    o << "\n";
  }
}

}  // namespace vantrel
