/*
 * Runs the application's signing-request analysis and the reference one on the same file and
 * compares them. Each run gets a fresh context with a fixed clock and is flattened into one text:
 * the return value, the printed output, each registry entry, the diagnostics and the actions. The
 * two texts then compare as plain strings. When they differ and the request's to-be-signed part
 * does not re-encode to the file's own bytes, the signature verdict line is masked in both and
 * they are compared again.
 */
#include "tests/support/csr_differential.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>

#include "app/core/config.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "app/core/process_runner.h"
#include "app/formats/cert_files.h"
#include "app/formats/csr.h"
#include "tests/support/reference_csr.h"
#include "tests/support/test_env.h"

namespace vantrel::testing {
namespace {

// Each item is followed by "|", so {"a","b"} gives "a|b|", and an empty list gives nothing at all.
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "|";
  return out;
}

std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }

using AnalysisFn = bool (*)(AnalysisContext&, const std::string&, const std::string&,
                            const std::optional<std::string>&, int);

// A run of its own, without colour: the analysis starts no program.
struct Run {
  std::ostringstream out, err;
  Console console{out, err};
  Settings settings;
  SystemProcessRunner runner;
  // The context is declared last because it is built from the console, settings and runner above
  // it. The fixed clock keeps date-dependent output equal between the two runs.
  AnalysisContext ctx{console, settings, runner, Clock{1773583509LL * 1000000}};
};

std::string describe_run(AnalysisFn analyse, const std::string& path) {
  Run run;
  run.ctx._current_file = path;
  const bool ok = analyse(run.ctx, path, ".csr", std::nullopt, 0);
  std::ostringstream s;
  s << "returned " << ok << "\n" << run.out.str();
  for (const auto& e : run.ctx.cert_registry) {
    const SubjectAltNames& n = e.subject_alternative_name;
    s << "registry: label=" << opt(e.label) << " subject=" << e.subject << " issuer=" << e.issuer
      << " serial=" << e.serial_number << " key=" << e.key_algo << "/" << e.key_size
      << " ca=" << (e.ca_flag ? (*e.ca_flag ? "1" : "0") : "-") << " sig=" << e.signature_algorithm
      << " ku=" << join(e.key_usage) << " eku=" << join(e.extended_key_usage) << " dns=" << join(n.dns)
      << " ip=" << join(n.ip) << " email=" << join(n.email) << " uri=" << join(n.uri)
      << " bc=" << e.basic_constraints.present << " matched=" << e.matched << " type=" << e.type << "\n";
  }
  for (const auto& d : run.ctx.diag_errors) s << "diagnostic: " << d << "\n";
  for (const auto& a : run.ctx.action_items)
    s << "action: " << a.priority << " " << a.severity << " " << a.category << " " << a.file << " " << opt(a.alias)
      << " " << a.serial << " " << a.message << " " << a.action << " " << opt(a.deadline) << " " << a.cmd << "\n";
  return s.str();
}

struct ReqDeleter {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};

// The reference verified the signature over the to-be-signed part as
// libcrypto encodes it again; the reader verifies the bytes as they stand.
// They differ only for a request not encoded in DER (a long-form length,
// unsorted attributes, ...): true when they are the same bytes.
bool tbs_reencodes_alike(const std::string& data) {
  // The error queue is emptied here and again at the end, so this check leaves no libcrypto errors
  // behind for the code that runs next.
  ERR_clear_error();
  std::unique_ptr<X509_REQ, ReqDeleter> req;
  if (_detect_pem_or_der(data) == "pem") {
    BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    if (bio) req.reset(PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    req.reset(d2i_X509_REQ(nullptr, &p, static_cast<long>(data.size())));
  }
  // A request that libcrypto cannot read counts as alike, so its verdict line stays compared.
  bool alike = true;
  if (req) {
    unsigned char* whole = nullptr;
    const int whole_len = i2d_X509_REQ(req.get(), &whole);  // the bytes as read (cached)
    unsigned char* tbs = nullptr;
    const int tbs_len = i2d_re_X509_REQ_tbs(req.get(), &tbs);
    // The re-encoded to-be-signed bytes are searched for inside the stored whole encoding; a
    // re-encoding that differs in any byte is not found.
    alike = whole_len > 0 && tbs_len > 0 &&
            std::string(reinterpret_cast<char*>(whole), static_cast<size_t>(whole_len))
                    .find(std::string(reinterpret_cast<char*>(tbs), static_cast<size_t>(tbs_len))) != std::string::npos;
    OPENSSL_free(whole);
    OPENSSL_free(tbs);
  }
  ERR_clear_error();
  return alike;
}

// The signature verdict line, when it is not to be compared.
std::string without_verdict(std::string text) {
  // Only the first occurrence of each verdict is replaced, and both get the same placeholder, so a
  // valid verdict and an invalid one compare equal.
  for (const char* verdict : {"Signature: OK\n", "❌ Error: Signature: Invalid !\n"}) {
    const size_t at = text.find(verdict);
    if (at != std::string::npos) text.replace(at, std::string(verdict).size(), "(signature not compared)\n");
  }
  return text;
}

}  // namespace

std::string request_difference(const std::string& file_bytes) {
  // One directory serves every call, and each call writes its bytes under the same file name
  // before both analyses read it.
  static TempDir dir;
  const std::string path = dir.write("request.csr", file_bytes);
  std::string want = describe_run(reference::process_csr, path);
  std::string got = describe_run(process_csr, path);
  if (want == got) return "";
  // The masked comparison is tried only when libcrypto's re-encoded to-be-signed part differs from
  // the file's bytes, since the two sides then verify different bytes.
  if (!tbs_reencodes_alike(file_bytes)) {
    want = without_verdict(want);
    got = without_verdict(got);
    if (want == got) return "";
  }
  return "reference:\n" + want + "reader:\n" + got;
}

}  // namespace vantrel::testing
