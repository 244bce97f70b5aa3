/*
 * Copies a keystore from a remote host over SSH/SFTP using libssh into a private local temporary
 * file for analysis. _run_remote_analysis connects through _ssh_connect, which checks the host key
 * before authenticating with a key file, a password, or the agent and default keys. It then
 * downloads the remote path and, for a stashed .kdb, also tries its .sth companion. On success the
 * local copies are handed to RemoteCopies, whose destructor deletes them. On any failure the
 * copies made so far are deleted before the error propagates. The result is the path of the main
 * copy.
 */
#include "app/remote/remote_fetch.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/core/interrupt.h"
#include "app/core/paths.h"

namespace vantrel {

namespace {

// Owning wrappers for libssh handles, so every throw path releases them; the session disconnects
// only if connected.
struct SessionDeleter {
  void operator()(ssh_session s) const {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;
struct SftpDeleter {
  void operator()(sftp_session s) const { sftp_free(s); }
};
using SftpPtr = std::unique_ptr<sftp_session_struct, SftpDeleter>;
struct SftpFileDeleter {
  void operator()(sftp_file f) const { sftp_close(f); }
};
using SftpFilePtr = std::unique_ptr<sftp_file_struct, SftpFileDeleter>;
struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

std::string home_folder() {
  // Empty text when HOME is unset.
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::string expand_home(const std::string& path) {
  // Only "~" or a "~/" prefix is expanded, with "~user" left alone; with HOME unset, "~/id"
  // becomes "/id".
  if (path == "~" || path.rfind("~/", 0) == 0) return home_folder() + path.substr(1);
  return path;
}

// A failure of the connection: its reason, for the one error line.
struct ConnectFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

SessionPtr _ssh_connect(const AnalysisContext& _ctx, const RemoteRequest& r, int port) {
  const Palette& c = _ctx.colors();
  std::ostream& out = _ctx.out();
  SessionPtr s(ssh_new());
  if (!s) throw ConnectFailed("cannot create an SSH session");
  // Kept in named locals because ssh_options_set reads the values through pointers.
  const long timeout = r.timeout_seconds;
  const int no = 0;
  // The user's own ssh configuration plays no part: the options given here
  // are the connection.
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s.get(), SSH_OPTIONS_HOST, r.host.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port);
  ssh_options_set(s.get(), SSH_OPTIONS_USER, r.user.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  // known_hosts and default keys from $HOME/.ssh (the library would look the
  // home folder up in the account database instead).
  if (const std::string home = home_folder(); !home.empty())
    ssh_options_set(s.get(), SSH_OPTIONS_SSH_DIR, join_path(home, ".ssh").c_str());

  // Printed before connecting, so the warning appears even if the connection then fails.
  if (r.trust_new_host)
    out << c.colored(c.yellow01, "⚠  --trust-new-host: unknown host keys will be accepted for this run.") << "\n";
  const std::string where = r.host + ":" + std::to_string(port) + " as " + r.user;
  KeyPtr key;
  if (!r.key_file.empty()) {
    const std::string path = expand_home(r.key_file);
    out << c.colored(c.blue01, "🔑 Connecting to " + where + " (key: " + path + ")") << "\n";
    // Imported with no passphrase and no callback, before connecting, so an unreadable key fails
    // before any network traffic.
    ssh_key k = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &k) != SSH_OK)
      throw ConnectFailed("cannot read the private key " + path);
    key.reset(k);
  } else if (!r.password.empty()) {
    out << c.colored(c.blue01, "🔑 Connecting to " + where + " (password)") << "\n";
  } else {
    out << c.colored(c.blue01, "🔑 Connecting to " + where + " (SSH agent / default key)") << "\n";
  }

  // The host key is checked right after connecting and before any credential is sent.
  if (ssh_connect(s.get()) != SSH_OK) throw ConnectFailed(ssh_get_error(s.get()));
  switch (ssh_session_is_known_server(s.get())) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      // Accepted for this connection only: known_hosts is never written.
      if (!r.trust_new_host)
        throw ConnectFailed("the host key of " + r.host + " is not known (see --trust-new-host)");
      break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      throw ConnectFailed("the host key of " + r.host + " differs from the one in known_hosts");
    // Covers errors from the known-hosts check itself.
    default:
      throw ConnectFailed(ssh_get_error(s.get()));
  }

  // Exactly one method is tried, in order key file, password, agent/default keys; a failure does
  // not fall back to another.
  int auth = SSH_AUTH_ERROR;
  if (key) auth = ssh_userauth_publickey(s.get(), nullptr, key.get());
  else if (!r.password.empty()) auth = ssh_userauth_password(s.get(), nullptr, r.password.c_str());
  else auth = ssh_userauth_publickey_auto(s.get(), nullptr, nullptr);
  if (auth != SSH_AUTH_SUCCESS) {
    std::string reason = ssh_get_error(s.get());
    throw ConnectFailed("authentication failed" + (reason.empty() ? std::string() : ": " + reason));
  }
  out << c.colored(c.blue01, "✅ Connected to " + r.host) << "\n";
  return s;
}

void write_all(int fd, const char* data, size_t size, const std::string& local) {
  for (size_t done = 0; done < size;) {
    // Loops over partial writes and retries on EINTR; any other error throws with the local path.
    ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(local + ": " + std::generic_category().message(errno));
    }
    done += static_cast<size_t>(w);
  }
}

// Copies the remote file into the local file, replacing its content. Reads
// are pipelined (several requests in flight), since one request at a time
// waits a round trip per 32 KiB. A short answer ends the pipeline: the rest
// is read one request at a time from where the data stops.
void download(ssh_session s, sftp_session sftp, const std::string& remote, const std::string& local) {
  SftpFilePtr in(sftp_open(sftp, remote.c_str(), O_RDONLY, 0));
  if (!in) throw std::runtime_error(ssh_get_error(s));
  // No O_CREAT: the file must already exist, made by create_private_file or the 0600 stash open.
  // O_NOFOLLOW refuses a symlink there, and O_TRUNC empties the file.
  int fd = ::open(local.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw std::runtime_error(local + ": " + std::generic_category().message(errno));
  // Closes the descriptor on every exit, including throws.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* p) { ::close(*p); });
  auto failed = [&]() -> std::runtime_error {
    // Checked first, so a pending interrupt is raised instead of the library's error.
    check_interrupted();  // CTRL+C broke the wait: the run ends as interrupted
    return std::runtime_error(ssh_get_error(s));
  };

  constexpr uint32_t kChunk = 32768;
  constexpr size_t kInFlight = 32;
  std::vector<char> buffer(kChunk);
  char* buf = buffer.data();
  std::deque<uint32_t> pending;
  uint64_t written = 0;
  bool pipelined = true;
  while (pipelined) {
    // The queue is refilled to 32 requests before each wait, and answers are consumed in request
    // order.
    while (pending.size() < kInFlight) {
      int id = sftp_async_read_begin(in.get(), kChunk);
      if (id < 0) throw failed();
      pending.push_back(static_cast<uint32_t>(id));
    }
    check_interrupted();
    int n = sftp_async_read(in.get(), buf, kChunk, pending.front());
    pending.pop_front();
    if (n < 0) throw failed();
    write_all(fd, buf, static_cast<size_t>(n), local);
    written += static_cast<uint64_t>(n);
    // Only a full 32 KiB answer keeps the pipeline going. For 100000 bytes, three full answers and
    // one of 1696 leave written at 100000; the seek then lands at the end and sftp_read returns 0.
    pipelined = n == static_cast<int>(kChunk);
  }
  for (uint32_t id : pending)  // answers past the short one: not used
    if (sftp_async_read(in.get(), buf, kChunk, id) < 0) throw failed();
  // Plain reads resume exactly after the bytes already written.
  if (sftp_seek64(in.get(), written) < 0) throw failed();
  for (;;) {
    check_interrupted();
    ssize_t n = sftp_read(in.get(), buf, kChunk);
    if (n < 0) throw failed();
    if (n == 0) break;
    write_all(fd, buf, static_cast<size_t>(n), local);
  }
}

// A new empty file, readable and writable by the user only, with a unique
// name: TMPDIR/{prefix}XXXXXX{suffix}.
std::string create_private_file(const std::string& prefix, const std::string& suffix) {
  const char* tmp = std::getenv("TMPDIR");
  // Uses TMPDIR when set and non-empty, else /tmp.
  std::string pattern = join_path(tmp && *tmp ? tmp : "/tmp", prefix + "XXXXXX" + suffix);
  // mkstemps keeps the suffix after the six X's and creates the file with mode 0600. It is closed
  // at once; download reopens it.
  int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("cannot create a local copy: " + std::generic_category().message(errno));
  ::close(fd);
  return pattern;
}

// The companion stash of a database: the same path with ".sth".
std::string with_sth(const std::string& path, const std::string& ext) {
  // Assumes path ends with ext: "/db/key.kdb" with ".kdb" gives "/db/key.sth".
  return path.substr(0, path.size() - ext.size()) + ".sth";
}

}  // namespace

RemoteCopies::~RemoteCopies() { _cleanup_remote_files(paths_); }

void _cleanup_remote_files(const std::vector<std::string>& paths) {
  // Empty paths are skipped, and removal errors are ignored through error_code, so cleanup never
  // throws.
  for (const auto& p : paths) {
    if (p.empty()) continue;
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
}

std::string _remote_copy_prefix(const std::string& host) {
  std::string safe = host;
  for (char& ch : safe) {
    // Any character outside A-Z, a-z, 0-9 and . - _ becomes '_': "h:1" gives
    // "vantrel_remote_h_1_".
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '-' || ch == '_';
    if (!ok) ch = '_';
  }
  return "vantrel_remote_" + safe + "_";
}

std::string _remote_copy_suffix(const std::string& remote_path) {
  std::string forward = remote_path;
  // Backslashes become slashes, so a Windows-style remote path still yields its extension; no
  // extension gives ".bin".
  for (char& ch : forward)
    if (ch == '\\') ch = '/';
  std::string ext = extension_of(forward);
  return ext.empty() ? ".bin" : ext;
}

std::vector<std::string> _run_remote_analysis(AnalysisContext& _ctx, const RemoteRequest& request,
                                              RemoteCopies& copies) {
  const Palette& c = _ctx.colors();
  if (!request.remote_path || request.remote_path->empty())
    throw VantrelError(c.colored(c.red04, "❌ Error: --remote requires --file to specify the remote path."));
  const std::string& remote = *request.remote_path;
  // Port 0 means the default SSH port 22.
  const int port = request.port == 0 ? 22 : request.port;

  SessionPtr session;
  try {
    session = _ssh_connect(_ctx, request, port);
  } catch (const ConnectFailed& e) {
    // An interrupt that broke the connection attempt is raised instead of the connection error.
    check_interrupted();
    throw VantrelError(c.colored(c.red04, "❌ Error: SSH connection to " + request.host + ":" + std::to_string(port) +
                                              " failed — " + e.what()));
  }

  // Local paths in creation order, main copy first.
  std::vector<std::string> fetched;  // removed again when the fetch fails
  try {
    SftpPtr sftp(sftp_new(session.get()));
    if (!sftp || sftp_init(sftp.get()) != SSH_OK) throw std::runtime_error(ssh_get_error(session.get()));
    const std::string suffix = _remote_copy_suffix(remote);
    const std::string local = create_private_file(_remote_copy_prefix(request.host), suffix);
    fetched.push_back(local);
    _ctx.out() << c.colored(c.blue01, "📥 Fetching " + remote + " → " + local) << "\n";
    download(session.get(), sftp.get(), remote, local);

    // The extension match is case-insensitive, so ".KDB" also fetches a stash.
    if (request.stashed && to_lower(suffix) == ".kdb") {
      const std::string remote_sth = with_sth(remote, suffix);
      const std::string local_sth = with_sth(local, suffix);
      try {
        // O_EXCL creates the stash copy fresh with 0600 and fails if that path already exists.
        int fd = ::open(local_sth.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw std::runtime_error(std::generic_category().message(errno));
        ::close(fd);
        fetched.push_back(local_sth);
        download(session.get(), sftp.get(), remote_sth, local_sth);
        _ctx.out() << c.colored(c.blue01, "📥 Fetched companion " + remote_sth) << "\n";
      } catch (const Interrupted&) {
        throw;
      } catch (const std::exception&) {
        _ctx.out() << c.colored(c.yellow01, "⚠  Warning: .sth file not found on remote (" + remote_sth + ")") << "\n";
        // Removes the stash path only if it was recorded, i.e. the exclusive open succeeded.
        if (fetched.back() == local_sth) {
          _cleanup_remote_files({local_sth});
          fetched.pop_back();
        }
      }
    }
  } catch (const Interrupted&) {
    _cleanup_remote_files(fetched);
    throw;
  } catch (const std::exception& e) {
    _cleanup_remote_files(fetched);
    throw VantrelError(c.colored(c.red04, "❌ Error: could not fetch " + remote + " from " + request.host + ": " +
                                              e.what()));
  }
  // Ownership passes to copies only once everything has succeeded.
  for (auto& f : fetched) copies.add(f);
  // Text before the first dot: "db1.corp.local" gives "db1"; a name with no dot is kept whole.
  _ctx._remote_hostname = request.host.substr(0, request.host.find('.'));
  // Only the main copy is returned; the stash lies beside it with the same base name and ".sth".
  return {fetched.front()};
}

}  // namespace vantrel
