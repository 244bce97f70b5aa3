// Times the chaining summaries (alias and serial) on synthetic registries of
// the sizes given on the command line, in a four-level hierarchy: one root,
// 10 intermediates, 100 issuing CAs, the rest leaves. Output goes to a null
// stream; the timings go to standard output. Each timed run starts with cold
// caches.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/core/console.h"
#include "app/core/context.h"
#include "app/remediation/chain_summary.h"

namespace {

class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string hex_serial(size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016zx%016zx", i * 2654435761u, i);
  return buf;
}

std::vector<vantrel::CertificateRegistryEntry> make_registry(size_t n) {
  using vantrel::CertificateRegistryEntry;
  const std::string org = ",OU=PKI,O=Acme Corporation,L=Lyon,C=FR";
  auto dn = [&](const std::string& cn) { return "CN=" + cn + org; };
  std::vector<CertificateRegistryEntry> r;
  r.reserve(n);
  auto add = [&](const std::string& cn, const std::string& issuer, bool ca, size_t i) {
    CertificateRegistryEntry e;
    if (i % 2 == 0) e.label = "alias_" + std::to_string(i);  // the others fall back to the DN label
    e.subject = dn(cn);
    e.issuer = issuer;
    e.serial_number = i % 97 == 0 ? std::to_string(i % 1000) : hex_serial(i);
    e.key_size = i % 50 == 0 ? 1024 : 2048;
    e.key_algo = "RSA";
    e.ca_flag = ca ? std::optional<bool>(true) : std::nullopt;
    e.signature_algorithm = "sha256WithRSA";
    r.push_back(std::move(e));
  };
  add("Acme Root CA", dn("Acme Root CA"), true, 0);
  const size_t inter = 10, issuing = 100;
  for (size_t k = 0; k < inter && r.size() < n; ++k)
    add("Acme Intermediate " + std::to_string(k), dn("Acme Root CA"), true, r.size());
  for (size_t k = 0; k < issuing && r.size() < n; ++k)
    add("Acme Issuing " + std::to_string(k), dn("Acme Intermediate " + std::to_string(k % inter)),
        true, r.size());
  for (size_t k = 0; r.size() < n; ++k)
    add("host-" + std::to_string(k) + ".example.org", dn("Acme Issuing " + std::to_string(k % issuing)),
        false, r.size());
  return r;
}

// Every run starts with cold caches, whatever the registry size: otherwise a
// small registry stays cache-resident across runs and a large one does not,
// and the ratio measures the cache rather than the algorithm.
void scrub_caches() {
  static std::vector<char> junk(64u << 20);
  for (size_t i = 0; i < junk.size(); i += 64) junk[i] = static_cast<char>(junk[i] + 1);
}

// CPU time of this thread: on a shared machine wall time also counts the
// time slices given to other processes, which grows with the run's length.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1000, 10000};
  const int runs = 7;

  NullBuf nb;
  std::ostream sink(&nb);
  vantrel::Console console(sink, sink);
  vantrel::Settings settings;
  vantrel::SystemProcessRunner runner;
  vantrel::AnalysisContext ctx(console, settings, runner);
  std::vector<double> best_ms;
  for (size_t n : sizes) {
    ctx.reset_all();
    ctx.cert_registry = make_registry(n);
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
      scrub_caches();
      double t0 = cpu_ms();
      vantrel::show_chain_summary(ctx);
      vantrel::show_chain_serial(ctx);
      best = std::min(best, cpu_ms() - t0);
    }
    best_ms.push_back(best);
    std::printf("registry %6zu certificates: alias+serial summaries %8.2f ms CPU (best of %d), %.2f us per"
                " certificate, %zu chain lines\n",
                n, best, runs, best * 1000.0 / double(n), ctx.chain_alias.size());
  }
  if (best_ms.size() == 2 && best_ms[0] > 0)
    std::printf("ratio %zu/%zu: time x%.1f for size x%.1f\n", sizes[1], sizes[0], best_ms[1] / best_ms[0],
                double(sizes[1]) / double(sizes[0]));
  return 0;
}
