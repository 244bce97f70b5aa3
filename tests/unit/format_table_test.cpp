/*
 * Checks how the format table reads file names: how a path splits into extension and stem, which
 * reader and password use each known name maps to, which family of renewal commands it gets, and
 * the extension sets and alias groups behind the extension filter. Each test walks a table of
 * inputs and expected results and streams the path into every failure message, so a failing row
 * names itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/core/paths.h"
#include "app/formats/format_table.h"

namespace vantrel {
namespace {

// Only the last dot of the last path component starts the extension, and its case is kept. Leading
// dots belong to the name, so "..p12" has no extension, while "trailing." has "." and the stem
// "trailing".
TEST(Extension, OneRuleForEveryName) {
  struct Case { const char* path; const char* ext; const char* stem; };
  const Case cases[] = {
      {"a/b/store.P12", ".P12", "store"},
      {"x.tar.p12", ".p12", "x.tar"},
      {"..p12", "", "..p12"},  // leading dots belong to the name
      {".profile", "", ".profile"},
      {"dir.d/noext", "", "noext"},
      {"trailing.", ".", "trailing"},
      {"cacerts", "", "cacerts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_of(c.path), c.ext) << c.path;
    EXPECT_EQ(stem_of(c.path), c.stem) << c.path;
  }
}

// Reader and password use come from format_of_path, the command family from command_family_of, and
// the two can disagree: .pkcs12 is read as a keystore but gets no commands, and .p7b takes a
// keystore password.
TEST(FormatTable, ReadersPasswordsAndCommandFamilies) {
  struct Case { const char* path; Reader reader; PasswordUse password; CommandFamily commands; };
  const Case cases[] = {
      {"a.PEM", Reader::CertFile, PasswordUse::None, CommandFamily::Plain},
      {"a.der", Reader::CertFile, PasswordUse::None, CommandFamily::Plain},
      {"r.csr", Reader::Request, PasswordUse::None, CommandFamily::None},
      {"b.p7b", Reader::Pkcs7, PasswordUse::Keystore, CommandFamily::Java},
      {"s.pfx", Reader::JavaKeystore, PasswordUse::Keystore, CommandFamily::Java},
      {"s.pkcs12", Reader::JavaKeystore, PasswordUse::Keystore, CommandFamily::None},
      {"s.jceks", Reader::JavaKeystore, PasswordUse::Keystore, CommandFamily::Java},
      {"k.kdb", Reader::KeyDatabase, PasswordUse::Stash, CommandFamily::Cms},
      {"k.cms", Reader::JavaKeystore, PasswordUse::Stash, CommandFamily::Cms},
      {"/usr/lib/jvm/lib/security/cacerts", Reader::JavaKeystore, PasswordUse::Keystore, CommandFamily::Java},
  };
  for (const auto& c : cases) {
    const Format* f = format_of_path(c.path);
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(f->reader, c.reader) << c.path;
    EXPECT_EQ(f->password, c.password) << c.path;
    EXPECT_EQ(command_family_of(c.path), c.commands) << c.path;
  }
  // The trust store is a keystore whatever its extension; renewal commands
  // follow the extension it has.
  ASSERT_NE(format_of_path("cacerts.bak"), nullptr);
  EXPECT_EQ(format_of_path("cacerts.bak")->reader, Reader::JavaKeystore);
  EXPECT_EQ(command_family_of("cacerts.bak"), CommandFamily::None);
  // Unknown names: no reader; without an extension the plain commands.
  EXPECT_EQ(format_of_path("notes.txt"), nullptr);
  // Since "..p12" has no extension, it matches no format even though it ends in p12.
  EXPECT_EQ(format_of_path("..p12"), nullptr);
  EXPECT_EQ(command_family_of("server"), CommandFamily::Plain);
}

TEST(FormatTable, ExtensionSetsAndAliases) {
  using S = std::set<std::string>;
  // The recognised set holds sixteen extensions; the no-password set is its seven certificate and
  // request extensions.
  EXPECT_EQ(_RECOGNIZED_EXTENSIONS(), (S{".pem", ".pkcs12", ".jck", ".jks", ".kdb", ".cer", ".cert", ".arm", ".pfx",
                                         ".p12", ".jceks", ".cms", ".der", ".crt", ".csr", ".p7b"}));
  EXPECT_EQ(_NO_PASSWORD_EXTS(), (S{".pem", ".cer", ".cert", ".arm", ".der", ".crt", ".csr"}));
  // "cms" is a recognised extension but not an alias name, so it gives null. Each listing keeps
  // the alias's own order rather than the sorted order of the set.
  ASSERT_NE(ext_alias_members("keystore"), nullptr);
  EXPECT_EQ(*ext_alias_members("keystore"), (S{".pkcs12", ".jck", ".kdb", ".jks", ".pfx", ".p12", ".jceks", ".p7b"}));
  EXPECT_EQ(*ext_alias_members("request"), (S{".csr"}));
  EXPECT_EQ(ext_alias_members("cms"), nullptr);
  EXPECT_EQ(ext_alias_listing("keystore"), "p12 pfx pkcs12 kdb p7b jks jck jceks");
  EXPECT_EQ(ext_alias_listing("certificate"), "cer cert crt pem arm der");
}

}  // namespace
}  // namespace vantrel
