#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/codec/UniqueFd.h"

namespace platform::ipc {

// Registered distributed-objects names are UNIX stream sockets in this folder
// (below the system root), one per name, each beside a lock file that the
// owning server holds with flock for as long as it serves the name.
std::filesystem::path registeredNamesDirectory();
// The socket path of a name; nothing for a name that cannot be one (empty,
// ".", "..", holding "/" or NUL, ending in ".lock", or too long for a socket address).
std::optional<std::filesystem::path> registeredNamePath(const std::string& name);

// A name held by this process: the lock and the listening socket. A second
// claim of a live server's name fails; the socket of a server that died
// without cleaning up (its lock is free) is replaced. One owner, one thread
// at a time.
class NameClaim {
 public:
  enum class Failure { InvalidName, NameInUse, SystemError };

  // The claim, or nothing with the reason in `failure`.
  static std::optional<NameClaim> claim(const std::string& name, Failure* failure = nullptr);

  NameClaim(NameClaim&&) noexcept = default;
  NameClaim& operator=(NameClaim&&) noexcept;
  ~NameClaim();

  const std::string& name() const { return name_; }
  int listener() const { return listener_.get(); }
  // Removes the socket and gives the name up (also done on destruction).
  void release();

 private:
  NameClaim() = default;
  std::string name_;
  std::filesystem::path socketPath_;
  UniqueFd lock_;
  UniqueFd listener_;
};

}  // namespace platform::ipc
