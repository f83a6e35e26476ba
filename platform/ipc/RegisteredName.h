#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/codec/UniqueFd.h"

namespace platform::ipc {

// Where a name is registered: the system's folder, which every user reaches,
// or the calling user's own folder, which only that user can open.
enum class NameScope { System, User };

// Registered distributed-objects names are UNIX stream sockets in this folder
// (below the system root), one per name, each beside a lock file that the
// owning server holds with flock for as long as it serves the name.
std::filesystem::path registeredNamesDirectory();
// The user's folder of names: "$XDG_RUNTIME_DIR/quarix/do" (0700), the
// runtime folder being "/run/user/<uid>" when the variable is unset.
std::filesystem::path userNamesDirectory();
std::filesystem::path namesDirectory(NameScope scope);
// The socket path of a name; nothing for a name that cannot be one (empty,
// ".", "..", holding "/" or NUL, ending in ".lock", or too long for a socket address).
std::optional<std::filesystem::path> registeredNamePath(const std::string& name,
                                                        NameScope scope = NameScope::System);

// A name held by this process: the lock and the listening socket. A second
// claim of a live server's name fails; the socket of a server that died
// without cleaning up (its lock is free) is replaced. One owner, one thread
// at a time.
class NameClaim {
 public:
  enum class Failure { InvalidName, NameInUse, SystemError };

  // The claim, or nothing with the reason in `failure`.
  // A user-scope claim refuses a folder that another user owns or others may open.
  static std::optional<NameClaim> claim(const std::string& name, Failure* failure = nullptr,
                                        NameScope scope = NameScope::System);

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
