/*
 * Checks local copy names for remote files. Each of /, space, ;, $, ( and ) in the host becomes
 * one underscore, and dots stay. The suffix is the remote name's last extension under either
 * separator, else .bin.
 */
#include <gtest/gtest.h>

#include "app/remote/remote_fetch.h"

namespace vantrel {
namespace {

TEST(RemoteCopyName, HostTextCannotMoveTheCopyAndTheExtensionFollowsTheRemoteName) {
  struct Case { const char* host; const char* prefix; };
  const Case hosts[] = {
      {"srv01.example.org", "vantrel_remote_srv01.example.org_"},
      {"10.0.0.7", "vantrel_remote_10.0.0.7_"},
      {"../../etc/x", "vantrel_remote_.._.._etc_x_"},
      {"a b;$(rm)", "vantrel_remote_a_b___rm__"},
  };
  for (const auto& c : hosts) EXPECT_EQ(_remote_copy_prefix(c.host), c.prefix) << c.host;

  struct Suffix { const char* remote; const char* suffix; };
  // A dot in a directory name or at the start of the file name is no extension.
  const Suffix paths[] = {
      {"/var/mqm/ssl/key.kdb", ".kdb"}, {"C:\\MQ\\ssl\\KEY.KDB", ".KDB"}, {"/etc/pki/noext", ".bin"},
      {"C:\\certs.d\\noext", ".bin"},   {"/srv/.hidden", ".bin"},          {"store.p12", ".p12"},
  };
  for (const auto& p : paths) EXPECT_EQ(_remote_copy_suffix(p.remote), p.suffix) << p.remote;
}

}  // namespace
}  // namespace vantrel
