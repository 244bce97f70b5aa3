/*
 * Tests the certificate chain summary that prints each registry entry's issuer chain and exports
 * it to the analysis context. Each test loads a registry into the context and runs the alias or
 * serial summary. It then checks the printed text, the sorted chains exported to chain_alias or
 * chain_serial, and the weak-key warnings printed after the chains. The helper functions walk a
 * chain directly and show how it stops at a depth cap of 20 issuers. They also show that loops and
 * self-issued certificates end a walk.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/analysis/checks.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "app/remediation/chain_summary.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

// Fixture whose context and output stream come from one TestRun, so every summary in a test writes
// into the same buffer and overwrites the same context fields.
class ChainSummary : public ::testing::Test {
 protected:
  // Summaries of registry, as the driver runs them on a file's registry.
  void show_chain_summary(std::vector<CertificateRegistryEntry> registry) {
    // The registry is moved into the context because the summary functions read it from there
    // rather than taking it as an argument.
    _ctx.cert_registry = std::move(registry);
    // Qualified because the unqualified name would find this member function and recurse instead
    // of calling the library function.
    vantrel::show_chain_summary(_ctx);
  }
  void show_chain_serial(std::vector<CertificateRegistryEntry> registry) {
    _ctx.cert_registry = std::move(registry);
    vantrel::show_chain_serial(_ctx);
  }

  testing::TestRun run_;
  // These references bind to run_'s members; run_ is declared first, so it is constructed before
  // they are initialised.
  AnalysisContext& _ctx = run_.ctx;
  std::ostringstream& out_ = run_.out;
};

// Builds a registry entry with sound defaults (a 2048-bit RSA key with a SHA-256 RSA signature),
// so a test only spells out the fields it is about. An empty optional ca means the CA flag is
// absent, not false.
CertificateRegistryEntry entry(std::optional<std::string> label, std::string subject,
                               std::string issuer, std::optional<bool> ca = std::nullopt,
                               std::string serial = "0a1b2c3d", int key_size = 2048,
                               std::string key_algo = "RSA",
                               std::string sig = "sha256WithRSA") {
  CertificateRegistryEntry e;
  e.label = std::move(label);
  e.subject = std::move(subject);
  e.issuer = std::move(issuer);
  e.ca_flag = ca;
  e.serial_number = std::move(serial);
  e.key_size = key_size;
  e.key_algo = std::move(key_algo);
  e.signature_algorithm = std::move(sig);
  return e;
}

// Keeps only the token lists of exported chains, so comparisons ignore tags.
std::vector<std::vector<std::string>> chains(const std::vector<ChainEntry>& list) {
  std::vector<std::vector<std::string>> r;
  for (const auto& c : list) r.push_back(c.chain);
  return r;
}

// 138 characters wide: 136 equals signs between two hashes.
const std::string SEPARATOR = "#" + std::string(136, '=') + "#";

// The first column is padded to the longest first token, "self_made" at 9 characters. Arrowed
// lines add " ----> " and end-of-chain tags add two spaces. Lines sort case-insensitively by text.
// An unlabeled entry and a missing issuer are named from their CN, lower-cased with spaces turned
// into underscores.
TEST_F(ChainSummary, PrintsAndExportsSortedChainsWithEndpointsAndMissingIssuer) {
  std::vector<CertificateRegistryEntry> registry = {
      entry("web", "CN=web,O=Acme", "CN=Inter,O=Acme"),
      entry("Inter CA", "CN=Inter,O=Acme", "CN=Root,O=Acme", true),
      entry("Root CA", "CN=Root,O=Acme", "CN=Root,O=Acme", true),
      entry("orphan", "CN=orphan", "CN=Missing CA,O=X"),
      entry(std::nullopt, "CN=Self Made", "CN=Self Made"),
  };
  show_chain_summary(registry);
  EXPECT_EQ(out_.str(), SEPARATOR + "\n"
                        "Chaining alias certificates:\n"
                        "  Inter CA  ----> Root CA\n"
                        "  orphan    ----> missing_ca (not found)\n"
                        "  Root CA    (root)\n"
                        "  self_made  (self-signed)\n"
                        "  web       ----> Inter CA ----> Root CA\n"
                        "\n");
  // Export order matches print order: 0 Inter CA, 1 orphan, 2 Root CA, 3 self_made, 4 web. Only a
  // chain that ends at a root or self-signed certificate carries a tag.
  ASSERT_EQ(_ctx.chain_alias.size(), 5u);
  EXPECT_EQ(_ctx.chain_alias[1].chain, (std::vector<std::string>{"orphan", "missing_ca (not found)"}));
  EXPECT_EQ(_ctx.chain_alias[2].tag, "(root)");
  EXPECT_EQ(_ctx.chain_alias[3].tag, "(self-signed)");
  EXPECT_EQ(_ctx.chain_alias[4].tag, "");
  // The alias summary leaves the serial export untouched.
  EXPECT_TRUE(_ctx.chain_serial.empty());

  // In colour the missing issuer alone is red; the self-signed line is red01.
  run_.console.set_colors(builtin_palette());
  // Clears the buffer so the coloured run is searched on its own.
  out_.str("");
  show_chain_summary(registry);
  const Palette& c = _ctx.colors();
  // Only the padding of the first token is coloured, not the arrow, and the missing issuer gets
  // red04 of its own.
  EXPECT_NE(out_.str().find(c.cyan01 + "orphan   " + c.endcolor + " ----> " + c.red04 +
                            "missing_ca (not found)" + c.endcolor + "\n"),
            std::string::npos);
  EXPECT_NE(out_.str().find("  " + c.red01 + "self_made  (self-signed)" + c.endcolor + "\n"),
            std::string::npos);
  EXPECT_NE(out_.str().find("  " + c.cyan01 + "Root CA  " + c.endcolor + "  (root)\n"),
            std::string::npos);
}

// The walk appends one token per issuer found by subject, and it never returns more than 20
// issuers plus a truncation marker. A name that repeats ends the walk, as does a certificate that
// issued itself.
TEST_F(ChainSummary, WalkStopsAtLoopsSelfIssuedEndsAndTheDepthCap) {
  // c0 <- c1 <- ... <- c{n-1}; the last one self-signed.
  auto line = [](int n) {
    std::vector<CertificateRegistryEntry> r;
    auto name = [](const char* prefix, int i) {
      std::string t = prefix;
      t += std::to_string(i);
      return t;
    };
    for (int i = 0; i < n; ++i) {
      std::string s = name("CN=c", i);
      r.push_back(entry(name("c", i), s, i + 1 < n ? name("CN=c", i + 1) : s,
                        i + 1 < n ? std::nullopt : std::optional<bool>(true)));
    }
    return r;
  };
  // Calls the three steps that the summary runs internally: tokens for every entry, a subject
  // index, then the walk from entry 0.
  auto resolve_first = [](const std::vector<CertificateRegistryEntry>& r) {
    auto tokens = _chain_tokens(r, "alias");
    return _resolve_chain(r[0], r, tokens, _subject_index(r));
  };
  const std::string marker = "(chain truncated at 20 levels)";

  auto c22 = resolve_first(line(22));  // 21 issuers above the leaf
  // 22 elements: the leaf, 20 issuers (c1 to c20), then the marker in place of c21.
  ASSERT_EQ(c22.size(), 22u);
  EXPECT_EQ(c22[20], "c20");
  EXPECT_EQ(c22.back(), marker);
  auto c21 = resolve_first(line(21));  // root is the 20th issuer: its self-test needs a 21st round
  ASSERT_EQ(c21.size(), 22u);
  EXPECT_EQ(c21[20], "c20");
  EXPECT_EQ(c21.back(), marker);
  auto c20 = resolve_first(line(20));  // root is the 19th issuer
  // The root is reached within the cap, so the chain ends at c19 with no marker.
  ASSERT_EQ(c20.size(), 20u);
  EXPECT_EQ(c20.back(), "c19");

  std::vector<CertificateRegistryEntry> loop = {entry("a", "CN=A", "CN=B"), entry("b", "CN=B", "CN=A")};
  show_chain_summary(loop);
  // Each walk stops as soon as it would revisit its starting certificate, so each chain shows both
  // names once.
  EXPECT_EQ(chains(_ctx.chain_alias),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"b", "a"}}));
}

// Subject lookups resolve to the first entry with that subject, so "zeta-renewed" is not printed
// on its own: its chain equals zeta's and is dropped. "Beta" and "beta" sort equal, so registry
// order keeps "Beta" first.
TEST_F(ChainSummary, FirstEntryWinsForASubjectAndPairsAreDedupedThenStablySorted) {
  std::vector<CertificateRegistryEntry> registry = {
      entry("zeta", "CN=Z", "CN=Root"),
      entry("Beta", "CN=B1", "CN=Root"),
      entry("zeta-renewed", "CN=Z", "CN=Root"),  // same subject: reads as "zeta"
      entry("root", "CN=Root", "CN=Root", true),
      entry("beta", "CN=B2", "CN=Root"),
  };
  show_chain_summary(registry);
  EXPECT_EQ(chains(_ctx.chain_alias), (std::vector<std::vector<std::string>>{
                                          {"Beta", "root"}, {"beta", "root"}, {"root"}, {"zeta", "root"}}));

  // Lower-casing covers accented capitals: "Émile" sorts as "émile", after "éa".
  // Pairs whose chains join to the same text are one pair, even when the
  // elements differ: "x ---->" + "y" and "x" + "----> y".
  registry = {
      entry("Émile", "CN=E1", "CN=Root"),       entry("éa", "CN=E2", "CN=Root"),
      entry("Zoe", "CN=Z", "CN=Root"),          entry("root", "CN=Root", "CN=Root", true),
      entry("x ---->", "CN=A", "CN=Y"),         entry("y", "CN=Y", "CN=Y", true),
      entry("x", "CN=B", "CN=W"),               entry("----> y", "CN=W", "CN=W", true),
  };
  show_chain_summary(registry);
  EXPECT_EQ(chains(_ctx.chain_alias),
            (std::vector<std::vector<std::string>>{{"----> y"},
                                                   {"root"},
                                                   {"x ---->", "y"},
                                                   {"y"},
                                                   {"Zoe", "root"},
                                                   {"éa", "root"},
                                                   {"Émile", "root"}}));
}

// A serial token carries the entry's label in parentheses when the serial is one character long or
// when another entry shares it. The four- and six-character unique serials stand alone. An
// unlabeled entry supplies its CN in the same lower-case, underscore form.
TEST_F(ChainSummary, SerialTokensCarryTheLabelWhenShortOrRepeated) {
  std::vector<CertificateRegistryEntry> registry = {
      entry("one", "CN=one", "CN=root", std::nullopt, "1"),
      entry("six", "CN=six", "CN=root", std::nullopt, "abcdef"),
      entry("x", "CN=x", "CN=root", std::nullopt, "0a0b0c"),
      entry(std::nullopt, "CN=Y Server", "CN=root", std::nullopt, "0a0b0c"),
      entry("root", "CN=root", "CN=root", true, "abcd"),
  };
  EXPECT_EQ(_chain_tokens(registry, "serial"),
            (std::vector<std::string>{"1 (one)", "abcdef", "0a0b0c (x)", "0a0b0c (y_server)", "abcd"}));
  show_chain_serial(registry);
  EXPECT_NE(out_.str().find("Chaining serial certificates:\n"), std::string::npos);
  // "1 (one)" is padded to 17 characters, the width of "0a0b0c (y_server)".
  EXPECT_NE(out_.str().find("  1 (one)           ----> abcd\n"), std::string::npos) << out_.str();
  EXPECT_TRUE(_ctx.chain_alias.empty());
  ASSERT_EQ(_ctx.chain_serial.size(), 5u);
  // Sorted by token text, so the serial chains start with "0a0b0c (x)".
  EXPECT_EQ(_ctx.chain_serial[0].chain, (std::vector<std::string>{"0a0b0c (x)", "abcd"}));
}

// Warnings come only from key size and algorithm, never from the signature. Here 1024-bit RSA and
// 192-bit EC are flagged, while 1049-bit RSA and 256-bit EC with an RSA signature are not. The
// warnings follow the chains in registry order and end with a blank line.
TEST_F(ChainSummary, WeakKeyLinesFollowTheChainsInRegistryOrder) {
  std::vector<CertificateRegistryEntry> registry = {
      entry("ec ok", "CN=e1", "CN=e1", true, "01", 256, "EC", "ecdsa-with-SHA256"),
      entry("ec (rsa)", "CN=e2", "CN=e1", std::nullopt, "02", 256, "EC", "sha256WithRSA"),
      entry("old", "CN=o", "CN=e1", std::nullopt, "abcdef", 1024, "RSA", "sha1WithRSA"),
      entry("big", "CN=b", "CN=e1", std::nullopt, "abcdea", 1049, "RSA", "sha256WithRSA"),
      entry("p192", "CN=s", "CN=e1", std::nullopt, "03", 192, "EC", "ecdsa-with-SHA256"),
  };
  show_chain_summary(registry);
  std::string expected_tail =
      "\n  " + _format_issue(_ctx.colors(), "WARNING", "Alias old", _weak_key_detail(1024, "RSA")) + "\n  " +
      _format_issue(_ctx.colors(), "WARNING", "Alias p192", _weak_key_detail(192, "EC")) + "\n\n";
  const std::string text = out_.str();
  ASSERT_GE(text.size(), expected_tail.size());
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);

  out_.str("");
  show_chain_serial(registry);
  // Serial mode names an entry by its serial followed by its label.
  EXPECT_NE(out_.str().find("  " + _format_issue(_ctx.colors(), "WARNING", "Serial 03 p192", _weak_key_detail(192, "EC"))),
            std::string::npos);
  EXPECT_EQ(out_.str().find("256-bit EC"), std::string::npos) << "a P-256 key is sound whoever signed it";
}

TEST_F(ChainSummary, EmptyRegistryPrintsNothingAndKeepsTheExport) {
  // Seeds the export so the test can show that an empty registry leaves it unchanged instead of
  // clearing it.
  _ctx.chain_alias.push_back(ChainEntry{{"kept"}, ""});
  show_chain_summary({});
  show_chain_serial({});
  EXPECT_EQ(out_.str(), "");
  ASSERT_EQ(_ctx.chain_alias.size(), 1u);
  EXPECT_EQ(_ctx.chain_alias[0].chain[0], "kept");
}

}  // namespace
}  // namespace vantrel
