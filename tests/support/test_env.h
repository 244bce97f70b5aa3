// Shared test helpers: scratch directories and in-process CLI runs.
#pragma once

#include <string>
#include <vector>

namespace vantrel::testing {

// A fresh directory under the build's test area, removed with the object.
class TempDir {
 public:
  // AllUsers: in the system's temporary directory, mode 0755, for tests that
  // run something as another user (the build tree may not be reachable).
  enum class Reach { BuildTree, AllUsers };
  explicit TempDir(Reach reach = Reach::BuildTree);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to name (parents created) and returns the full path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// The bytes of a file ("" when it cannot be read).
std::string read_text(const std::string& path);

// Lower-case hex of bytes, for failure messages.
std::string hex_of(const std::string& bytes);

}  // namespace vantrel::testing
