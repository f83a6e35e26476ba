#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testkit {

// Sets an environment variable for one scope and restores what was there.
// A null value unsets it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh temporary folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quarix-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A temporary system root: QUARIX_ROOT points at a fresh folder for the
// scope, so systemPath() and every child process started in it stay inside.
// Set it up before starting threads (the environment is process-wide).
class SandboxRoot {
 public:
  SandboxRoot();
  const std::filesystem::path& path() const { return dir_.path(); }
  // systemPath() of an absolute path, created as a folder.
  std::filesystem::path makeDir(const std::string& absolutePath) const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace testkit
