// The self-contained per-file HTML report (no script, nothing loaded from
// elsewhere); every data text is escaped.
#include "app/output/html_report.h"

#include <algorithm>

#include "app/analysis/checks.h"
#include "app/core/context.h"
#include "app/core/paths.h"
#include "app/output/exports.h"
#include "app/output/html_escape.h"
#include "app/output/output_paths.h"

namespace vantrel {

namespace {

// Separator inside multi-valued cells; it is joined in after escaping, so it stays markup.
const char* const kBr = "<br>";
// Shown instead of an empty list or SAN cell.
const std::string kNoneBadge = "<span class=\"badge badge-none\">none</span>";

// Defines the classes the row builders below emit, such as dimmed, weak-key, badge-weak and the
// chain-* spans; inserted unescaped into the style element.
const char* const kStyle =
    "body { font-family: monospace; background: #1e1e2e; color: #cdd6f4; margin: 2rem; }\n"
    "h1 { color: #89b4fa; border-bottom: 1px solid #313244; padding-bottom: .5rem; }\n"
    "h2 { color: #74c7ec; margin-top: 2rem; }\n"
    "p.meta { color: #6c7086; font-size: .85rem; }\n"
    "table { border-collapse: collapse; width: 100%; margin-top: 1rem; font-size: .85rem; }\n"
    "th { background: #313244; color: #89b4fa; padding: .5rem .75rem; text-align: left; }\n"
    "td { padding: .4rem .75rem; border-bottom: 1px solid #313244; vertical-align: top; }\n"
    "tr:hover { background: #313244; }\n"
    "tr.dimmed { opacity: .45; }\n"
    ".dn { font-size: .78rem; color: #a6adc8; }\n"
    "code { font-size: .78rem; color: #a6e3a1; }\n"
    ".badge { display: inline-block; border-radius: 4px; padding: 1px 7px; font-size: .78rem; }\n"
    ".badge-ca { background: #0077bb; color: #fff; }\n"
    ".badge-leaf { background: #555566; color: #cdd6f4; }\n"
    ".badge-none { background: #45475a; color: #cdd6f4; }\n"
    ".badge-green { background: #0077bb; color: #fff; }\n"
    ".badge-red { background: #cc3311; color: #fff; }\n"
    ".badge-not-found { background: #cc3311; color: #fff; font-weight: bold; }\n"
    ".badge-weak { background: #cc3311; color: #fff; border: 2px solid #ffaa00; font-weight: bold; "
    "animation: pulse 1.5s infinite; }\n"
    "@keyframes pulse { 0%, 100% { box-shadow: 0 0 0 0 rgba(204,51,17,.6); } "
    "50% { box-shadow: 0 0 0 6px rgba(204,51,17,0); } }\n"
    "tr.weak-key { background: #3a1800 !important; border-left: 4px solid #ffaa00; }\n"
    ".badge-self { background: #cc3311; color: #fff; border-radius: 4px; padding: 1px 7px; font-size: .78rem; "
    "font-weight: bold; }\n"
    "ul { list-style: none; padding: 0; }\n"
    "li { padding: .3rem 0; border-bottom: 1px solid #313244; }\n"
    "li.warn { color: #ffaa00; }\n"
    "li.err { color: #ee7733; }\n"
    "li.ok { color: #88ccee; }\n"
    ".chain-leaf-col { width: 35%; white-space: nowrap; }\n"
    ".chain-leaf { color: #88ccee; }\n"
    ".chain-root { color: #0077bb; }\n"
    ".chain-self { color: #ee7733; }\n"
    ".arrow { color: #6c7086; }\n";

// Each search resumes after the inserted text, so a replacement that contains from is not replaced
// again. For example, replacing "{key_size}" with "2048" in "{key_size}-bit" gives "2048-bit".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// No separator goes before the first part; an empty vector gives "".
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

// Priorities 1 to 3 each get their own badge background. Any other value, including 0 or 4, falls
// back to #cdd6f4, the body text colour in kStyle.
std::string priority_colour(int priority) {
  switch (priority) {
    case 1: return "#cc3311";
    case 2: return "#ffaa00";
    case 3: return "#0077bb";
    default: return "#cdd6f4";
  }
}

// An empty list yields one ok-class item holding empty_text, which is inserted unescaped, so
// callers pass fixed literals. Each real text has ANSI sequences stripped before escaping.
std::string list_items(const std::vector<std::string>& texts, const char* cls, const char* empty_text) {
  if (texts.empty()) return std::string("<li class=\"ok\">") + empty_text + "</li>";
  std::string r;
  for (const auto& t : texts) r += std::string("<li class=\"") + cls + "\">" + html_escape(_strip_ansi(t)) + "</li>";
  return r;
}

}  // namespace

std::string _he(const std::optional<std::string>& value) {
  if (!value || value->empty()) return "";
  return html_escape(*value);
}

// Three distinct states: true gives CA, false gives Leaf, and an absent flag gives None rather
// than being read as false.
std::string _ca_badge(const std::optional<bool>& ca) {
  if (ca && *ca) return "<span class=\"badge badge-ca\">CA</span>";
  if (ca && !*ca) return "<span class=\"badge badge-leaf\">Leaf</span>";
  return "<span class=\"badge badge-none\">None</span>";
}

// Fills the {key_size} and {min_size} placeholders of MSG_WEAK_KEY_TOOLTIP, e.g. 1024 and 2048,
// and escapes the whole tooltip because it sits in a title attribute. The size is a number and
// needs no escaping. The weak verdict comes from the caller; min_rsa_key_size only appears in the
// text.
std::string _key_badge(int size, const std::string& algo, bool weak, int min_rsa_key_size) {
  if (weak) {
    std::string tip = replace_all(MSG_WEAK_KEY_TOOLTIP, "{key_size}", std::to_string(size));
    tip = replace_all(tip, "{min_size}", std::to_string(min_rsa_key_size));
    return "<span class=\"badge badge-weak\" title=\"" + html_escape("⚠ " + tip) + "\">⚠ " + std::to_string(size) +
           "-bit " + html_escape(algo) + "</span>";
  }
  return "<span class=\"badge badge-green\" title=\"Key size OK\">" + std::to_string(size) + "-bit " +
         html_escape(algo) + "</span>";
}

// Each value is escaped on its own before joining, so the br separators are not escaped.
std::string _list_html(const std::vector<std::string>& values) {
  if (values.empty()) return kNoneBadge;
  std::vector<std::string> escaped;
  for (const auto& v : values) escaped.push_back(html_escape(v));
  return join(escaped, kBr);
}

// Lists DNS names, then IP, Email and URI values, each behind a badge for its kind and in its
// stored order. The result is one none badge only when all four kinds are empty.
std::string _san_html(const SubjectAltNames& san) {
  std::vector<std::string> items;
  const std::pair<const char*, const std::vector<std::string>*> kinds[] = {
      {"DNS", &san.dns}, {"IP", &san.ip}, {"Email", &san.email}, {"URI", &san.uri}};
  for (const auto& [label, values] : kinds)
    for (const auto& v : *values)
      items.push_back(std::string("<span class=\"badge badge-leaf\">") + label + "</span> " + html_escape(v));
  return items.empty() ? kNoneBadge : join(items, kBr);
}

// An absent extension shows only the red badge. A present one always shows its CA state (True,
// False or None) and adds PathLength only when a length is set.
std::string _basic_constraints_html(const BasicConstraints& bc) {
  if (!bc.present) return "<span class=\"badge badge-red\">absent</span>";
  std::vector<std::string> pieces = {"<span class=\"badge badge-ca\">present</span>",
                                     std::string("CA: ") + (bc.ca ? (*bc.ca ? "True" : "False") : "None")};
  if (bc.path_length) pieces.push_back("PathLength: " + std::to_string(*bc.path_length));
  return join(pieces, kBr);
}

// Rows are numbered from 1 over every entry, including unmatched ones, which stay in the table
// with the dimmed class. A weak key adds weak-key, and both classes can apply to one row.
std::string _certificate_rows(const std::vector<CertificateRegistryEntry>& registry, int min_rsa_key_size) {
  std::string rows;
  int n = 0;
  for (const auto& e : registry) {
    ++n;
    std::vector<std::string> classes;
    if (!e.matched) classes.push_back("dimmed");
    const bool weak = is_weak_key(e.key_size, e.key_algo);
    if (weak) classes.push_back("weak-key");
    std::string type_badge;
    // Only signing requests get a type badge; certificate rows show the label alone.
    if (e.type == "CSR")
      type_badge = "<span class=\"badge\" style=\"background:#8839ef;color:#fff\">" + html_escape(e.type) + "</span> ";
    rows += classes.empty() ? "<tr>" : "<tr class=\"" + join(classes, " ") + "\">";
    rows += "<td>" + std::to_string(n) + "</td>";
    rows += "<td>" + type_badge + _he(e.label) + "</td>";
    rows += "<td class=\"dn\">" + _he(e.subject) + "</td>";
    rows += "<td class=\"dn\">" + _he(e.issuer) + "</td>";
    rows += "<td><code>" + _he(e.serial_number) + "</code></td>";
    // The tooltip quotes MIN_EC_KEY_SIZE for EC keys and the configured RSA minimum for every
    // other algorithm.
    rows += "<td>" + _key_badge(e.key_size, e.key_algo, weak, e.key_algo == "EC" ? MIN_EC_KEY_SIZE : min_rsa_key_size) + "</td>";
    rows += "<td>" + _he(e.signature_algorithm) + "</td>";
    rows += "<td>" + _ca_badge(e.ca_flag) + "</td>";
    rows += "<td>" + _list_html(e.key_usage) + "</td>";
    rows += "<td>" + _list_html(e.extended_key_usage) + "</td>";
    rows += "<td>" + _san_html(e.subject_alternative_name) + "</td>";
    rows += "<td>" + _basic_constraints_html(e.basic_constraints) + "</td>";
    rows += "</tr>";
  }
  return rows;
}

// Sorts pointers instead of copies, lower priority number first. stable_sort keeps equal
// priorities in their input order, so P2a, P1, P2b become P1, P2a, P2b. The empty-case colspan of
// 7 matches the seven header columns.
std::string _action_rows(const std::vector<ActionItem>& actions) {
  if (actions.empty()) return "<tr><td colspan=\"7\" class=\"ok\">No remediation actions.</td></tr>";
  std::vector<const ActionItem*> sorted;
  for (const auto& a : actions) sorted.push_back(&a);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ActionItem* a, const ActionItem* b) { return a->priority < b->priority; });
  std::string rows;
  for (const ActionItem* a : sorted) {
    rows += "<tr>";
    rows += "<td><span class=\"badge\" style=\"background:" + priority_colour(a->priority) + ";color:#fff\">P" +
            std::to_string(a->priority) + " " + html_escape(a->severity) + "</span></td>";
    rows += "<td>" + html_escape(a->category) + "</td>";
    rows += "<td>" + _he(a->alias) + "</td>";
    rows += "<td><code>" + _he(a->serial) + "</code></td>";
    rows += "<td>" + html_escape(_strip_ansi(a->message)) + "</td>";
    rows += "<td style=\"color:#a6e3a1\">" + html_escape(a->action);
    // The deadline line appears only when a deadline is present and non-empty.
    if (a->deadline && !a->deadline->empty()) rows += "<br><small>deadline: " + html_escape(*a->deadline) + "</small>";
    rows += "</td>";
    rows += "<td>";
    // With no command the cell stays empty but is still emitted, keeping seven cells per row.
    if (!a->cmd.empty())
      rows += "<code style=\"color:#a6e3a1;white-space:pre-wrap\">" + html_escape(a->cmd) + "</code>";
    rows += "</td></tr>";
  }
  return rows;
}

// Checks for the suffix " (not found)". For example, "Root CA (not found)" becomes the escaped
// "Root CA" plus a not-found badge. A token shorter than the marker, or without it, is only
// escaped.
std::string _format_chain_token(const std::string& token) {
  static const std::string marker = " (not found)";
  if (token.size() >= marker.size() && token.compare(token.size() - marker.size(), marker.size(), marker) == 0)
    return html_escape(token.substr(0, token.size() - marker.size())) +
           " <span class=\"badge badge-not-found\">(not found)</span>";
  return html_escape(token);
}

// For the (self-signed) and (root) tags, only the first element and a tag badge are shown, and the
// rest of the chain is ignored. For other tags, the elements after the first are joined by arrows,
// so a one-element chain gets an empty chain cell.
std::string _chain_rows(const std::vector<ChainEntry>& chain_list) {
  if (chain_list.empty()) return "<tr><td colspan=\"2\" class=\"ok\">No chaining data.</td></tr>";
  std::string rows;
  for (const auto& entry : chain_list) {
    // A chain is never empty in practice; an empty one shows an empty leaf.
    const std::string leaf = entry.chain.empty() ? "" : html_escape(entry.chain.front());
    std::string leaf_cell, chain_cell;
    if (entry.tag == "(self-signed)") {
      leaf_cell = "<span class=\"chain-self\">" + leaf + "</span>";
      chain_cell = "<span class=\"badge badge-self\">(self-signed)</span>";
    } else if (entry.tag == "(root)") {
      leaf_cell = "<span class=\"chain-root\">" + leaf + "</span>";
      chain_cell = "<span class=\"badge badge-ca\">(root)</span>";
    } else {
      leaf_cell = "<span class=\"chain-leaf\">" + leaf + "</span>";
      std::vector<std::string> tokens;
      for (size_t i = 1; i < entry.chain.size(); ++i) tokens.push_back(_format_chain_token(entry.chain[i]));
      // The escaped arrow renders as ---->.
      chain_cell = join(tokens, " <span class=\"arrow\">----&gt;</span> ");
    }
    rows += "<tr><td class=\"chain-leaf-col\">" + leaf_cell + "</td><td>" + chain_cell + "</td></tr>";
  }
  return rows;
}

// Builds the report from the context's registry, actions, chains and diagnostics. It writes to
// <output root>/html/<extension subdir>/<host>_<source name>_<date>_<time>.html. On success it
// records the path in _output_files, prints it and returns it; on failure it prints the error and
// returns "".
std::string generate_html_output(AnalysisContext& _ctx, const std::string& filename) {
  // A single clock reading serves both the file name and the Generated stamp.
  const int64_t now_us = _ctx.clock.now_us();
  const std::string dir = join_path(join_path(_ctx.settings._output_root(), "html"), _ext_subdir(filename));
  std::ostream& os = _ctx.real_stdout();
  const Palette& c_colors = _ctx.colors();
  if (auto e = make_directories(dir)) {
    os << "\n" << c_colors.red04 << "❌ Cannot create HTML output directory " << dir << ": " << *e
       << c_colors.endcolor << "\n" << std::flush;
    return "";
  }
  const std::string host = output_host_part(_ctx);
  const std::string path = join_path(dir, host + "_" + _source_output_name(_ctx, filename) + "_" +
                                              output_date_part(_ctx, now_us) + "_" + output_time_part(now_us) + ".html");
  // Only the base name goes into the title and heading; the meta line shows the full filename.
  const std::string name = html_escape(base_name(filename));
  const std::string stamp = format_utc(now_us / 1000000, "%Y-%m-%d %H:%M UTC");

  std::string cacerts_badge, ref_badge;
  if (_ctx._cacerts_mode)
    cacerts_badge =
        " <span style=\"background:#fab387;color:#1e1e2e;border-radius:4px;padding:1px 8px;font-size:.8rem;"
        "vertical-align:middle\">☕ cacerts</span>";
  // The ref badge appears only when reference_date_text yields a value.
  if (auto ref = reference_date_text(_ctx))
    ref_badge =
        " <span style=\"background:#f38ba8;color:#1e1e2e;border-radius:4px;padding:1px 8px;font-size:.8rem;"
        "vertical-align:middle\">&#x1F4C5; ref " +
        *ref + "</span>";

  std::string page;
  page.reserve(16384);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "<title>vantrel — " + name + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
  page += "<h1>📋 vantrel — " + name + cacerts_badge + "</h1>\n";
  page += "<p class=\"meta\">Generated: " + stamp + " &nbsp;|&nbsp; Host: " + html_escape(host) +
          " &nbsp;|&nbsp; Source: " + html_escape(filename) + " &nbsp;|&nbsp; " +
          std::to_string(_ctx.cert_registry.size()) + " certificate(s)";
  if (_ctx._cacerts_mode) page += " &nbsp;|&nbsp; <b>cacerts truststore</b>";
  page += ref_badge + "</p>\n";

  page += "<h2>Certificates</h2>\n<table>\n<thead><tr><th>#</th><th>Label / Alias</th><th>Subject</th>"
          "<th>Issuer</th><th>Serial</th><th>Key</th><th>Signature Algorithm</th><th>CA</th><th>Key Usage</th>"
          "<th>Extended Key Usage</th><th>Subject Alternative Name</th><th>Basic Constraints</th></tr></thead>\n"
          "<tbody>\n" +
          _certificate_rows(_ctx.cert_registry, _ctx.settings.MIN_RSA_KEY_SIZE) + "</tbody>\n</table>\n";

  page += "<h2>🔧 Remediation actions (" + std::to_string(_ctx.action_items.size()) + ")</h2>\n<table>\n"
          "<thead><tr><th>Priority</th><th>Category</th><th>Alias</th><th>Serial</th><th>Issue</th>"
          "<th>Action</th><th>Command</th></tr></thead>\n<tbody>\n" +
          _action_rows(_ctx.action_items) + "</tbody>\n</table>\n";

  page += "<h2>🔗 Chaining alias (" + std::to_string(_ctx.chain_alias.size()) + " chain(s))</h2>\n<table>\n"
          "<thead><tr><th>Certificate</th><th>Chain</th></tr></thead>\n<tbody>\n" +
          _chain_rows(_ctx.chain_alias) + "</tbody>\n</table>\n";
  page += "<h2>📝 Chaining serial (" + std::to_string(_ctx.chain_serial.size()) + " chain(s))</h2>\n<table>\n"
          "<thead><tr><th>Serial</th><th>Chain</th></tr></thead>\n<tbody>\n" +
          _chain_rows(_ctx.chain_serial) + "</tbody>\n</table>\n";

  page += "<h2>⚠️ Warnings (" + std::to_string(_ctx.diag_warnings.size()) + ")</h2>\n<ul>\n" +
          list_items(_ctx.diag_warnings, "warn", "No warnings.") + "\n</ul>\n";
  page += "<h2>❌ Errors (" + std::to_string(_ctx.diag_errors.size()) + ")</h2>\n<ul>\n" +
          list_items(_ctx.diag_errors, "err", "No errors.") + "\n</ul>\n";
  page += "</body>\n</html>\n";

  // Failure returns before the path is recorded, so _output_files lists only files that were
  // written.
  if (auto e = write_file_replacing(path, page)) {
    os << "\n" << c_colors.red04 << "❌ Cannot write HTML report to " << path << ": " << *e << c_colors.endcolor
       << "\n" << std::flush;
    return "";
  }
  _ctx._output_files.push_back(path);
  os << "\n" << c_colors.blue01 << "🌐 HTML report written to:\n   " << path << c_colors.endcolor << "\n" << std::flush;
  return path;
}

}  // namespace vantrel
