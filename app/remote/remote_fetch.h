// Fetching one file from a remote server over SSH/SFTP into a private local
// copy, which the run then analyses like a local file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/context.h"

namespace vantrel {

struct RemoteRequest {
  std::string host;         // as given: the connection uses it unchanged
  std::string user;
  int port = 22;            // 0 means 22
  std::string key_file;     // "" when none; a leading "~" is the home folder
  std::string password;     // "" when none; used only without a key file
  long timeout_seconds = 30;
  bool trust_new_host = false;
  bool stashed = false;     // also fetch the ".sth" of a ".kdb"
  std::optional<std::string> remote_path;
};

// The local copies of one run; removed when the object goes, however the
// run ends.
class RemoteCopies {
 public:
  RemoteCopies() = default;
  RemoteCopies(const RemoteCopies&) = delete;
  RemoteCopies& operator=(const RemoteCopies&) = delete;
  ~RemoteCopies();
  void add(std::string path) { paths_.push_back(std::move(path)); }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

// Connects, copies the remote file (and the companion stash of a database)
// into new private files in TMPDIR recorded in `copies`, sets
// _remote_hostname, and returns the main copy's path. Throws VantrelError
// with status 1 on any failure, after removing what it had fetched.
std::vector<std::string> _run_remote_analysis(AnalysisContext& _ctx, const RemoteRequest& request,
                                              RemoteCopies& copies);

// Best-effort removal; never throws.
void _cleanup_remote_files(const std::vector<std::string>& paths);

// "vantrel_remote_{host}_": the host text with every character other than
// letters, digits, '.', '-' and '_' turned into '_', so that it cannot move
// the copy out of the temporary folder.
std::string _remote_copy_prefix(const std::string& host);
// The extension of the remote path's last component ('\' read as '/'), or
// ".bin" when it has none.
std::string _remote_copy_suffix(const std::string& remote_path);

}  // namespace vantrel
