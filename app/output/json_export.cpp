// The per-file JSON document.
#include <nlohmann/json.hpp>

#include "app/core/context.h"
#include "app/core/paths.h"
#include "app/output/exports.h"
#include "app/output/output_paths.h"

namespace vantrel {

namespace {

using ojson = nlohmann::ordered_json;

// An absent value becomes JSON null rather than "", so readers can tell a missing label or
// deadline from an empty one.
ojson optional_text(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

// ca is always present (null when unknown), while path_length is left out entirely when unset.
ojson basic_constraints_json(const BasicConstraints& bc) {
  ojson o = ojson::object();
  o["present"] = bc.present;
  o["ca"] = bc.ca ? ojson(*bc.ca) : ojson(nullptr);
  if (bc.path_length) o["path_length"] = *bc.path_length;
  return o;
}

// ordered_json keeps keys in insertion order, so the output follows this sequence. String lists
// become arrays, and an empty list becomes [].
ojson certificate_json(const CertificateRegistryEntry& e) {
  ojson o = ojson::object();
  o["type"] = e.type;
  o["label"] = optional_text(e.label);
  o["subject"] = e.subject;
  o["issuer"] = e.issuer;
  o["serial_number"] = e.serial_number;
  o["key_size"] = e.key_size;
  o["key_algo"] = e.key_algo;
  o["ca_flag"] = e.ca_flag ? ojson(*e.ca_flag) : ojson(nullptr);
  o["signature_algorithm"] = e.signature_algorithm;
  o["key_usage"] = e.key_usage;
  o["extended_key_usage"] = e.extended_key_usage;
  ojson san = ojson::object();
  san["dns"] = e.subject_alternative_name.dns;
  san["ip"] = e.subject_alternative_name.ip;
  san["email"] = e.subject_alternative_name.email;
  san["uri"] = e.subject_alternative_name.uri;
  o["subject_alternative_name"] = std::move(san);
  o["basic_constraints"] = basic_constraints_json(e.basic_constraints);
  o["matched"] = e.matched;
  return o;
}

// One object per chain, holding its element array and its tag, with the input order kept.
ojson chain_json(const std::vector<ChainEntry>& chains) {
  ojson a = ojson::array();
  for (const auto& c : chains) {
    ojson o = ojson::object();
    o["chain"] = c.chain;
    o["tag"] = c.tag;
    a.push_back(std::move(o));
  }
  return a;
}

ojson action_json(const ActionItem& a) {
  ojson o = ojson::object();
  o["priority"] = a.priority;
  o["severity"] = a.severity;
  o["category"] = a.category;
  o["file"] = a.file;
  o["alias"] = optional_text(a.alias);
  o["serial"] = a.serial;
  o["message"] = a.message;
  o["action"] = a.action;
  o["deadline"] = optional_text(a.deadline);
  o["cmd"] = a.cmd;
  return o;
}

// ANSI sequences are removed so the JSON holds plain text, the same way the HTML report strips
// them.
ojson stripped(const std::vector<std::string>& texts) {
  ojson a = ojson::array();
  for (const auto& t : texts) a.push_back(_strip_ansi(t));
  return a;
}

}  // namespace

// Uses the same path scheme as the HTML report, but under json/ and with a .json extension. On
// success it records the path in _output_files, prints it and returns it; on failure it prints the
// error and returns "".
std::string generate_json_output(AnalysisContext& _ctx, const std::string& filename) {
  const int64_t now_us = _ctx.clock.now_us();
  const std::string dir = join_path(join_path(_ctx.settings._output_root(), "json"), _ext_subdir(filename));
  std::ostream& os = _ctx.real_stdout();
  const Palette& c_colors = _ctx.colors();
  if (auto e = make_directories(dir)) {
    os << "\n" << c_colors.red04 << "❌ Cannot create JSON output directory " << dir << ": " << *e
       << c_colors.endcolor << "\n" << std::flush;
    return "";
  }
  const std::string path = join_path(dir, output_host_part(_ctx) + "_" + _source_output_name(_ctx, filename) + "_" +
                                              output_date_part(_ctx, now_us) + "_" + output_time_part(now_us) + ".json");

  ojson doc = ojson::object();
  doc["source_file"] = filename;
  doc["cacerts_mode"] = _ctx._cacerts_mode;
  doc["hostname"] = output_host_part(_ctx);
  // Taken from the same clock reading as the file name, at microsecond precision.
  doc["generated_at"] = iso_utc_us(now_us);
  // Null when no reference date applies.
  doc["reference_date"] = optional_text(reference_date_text(_ctx));
  ojson certs = ojson::array();
  for (const auto& e : _ctx.cert_registry) certs.push_back(certificate_json(e));
  doc["certificates"] = std::move(certs);
  doc["chain_alias"] = chain_json(_ctx.chain_alias);
  doc["chain_serial"] = chain_json(_ctx.chain_serial);
  doc["warnings"] = stripped(_ctx.diag_warnings);
  doc["errors"] = stripped(_ctx.diag_errors);
  ojson actions = ojson::array();
  for (const auto& a : _ctx.action_items) actions.push_back(action_json(a));
  doc["action_items"] = std::move(actions);

  // Invalid UTF-8 (tool output may be Latin-1) is written as U+FFFD.
  std::string text = doc.dump(2, ' ', false, ojson::error_handler_t::replace);
  if (auto e = write_file_replacing(path, text)) {
    os << "\n" << c_colors.red04 << "❌ Cannot write JSON output to " << path << ": " << *e << c_colors.endcolor
       << "\n" << std::flush;
    return "";
  }
  // Only successful writes are recorded.
  _ctx._output_files.push_back(path);
  os << "\n" << c_colors.blue01 << "📄 JSON output written to:\n   " << path << c_colors.endcolor << "\n" << std::flush;
  return path;
}

}  // namespace vantrel
