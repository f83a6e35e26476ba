#pragma once

#include <filesystem>
#include <optional>

#include "platform/codec/UniqueFd.h"

// One tray per user: an exclusive lock on a file in the user's runtime
// folder, which only that user can open, held for the tray's life.
namespace uiserver {

// "$XDG_RUNTIME_DIR/quarix/QuarixTray.lock".
std::filesystem::path trayLockPath();

class TrayLock {
 public:
  enum class Result { Acquired, HeldByAnother, Failed };
  // Takes the lock without waiting.
  static Result acquire(std::optional<TrayLock>& lock);

 private:
  explicit TrayLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

}  // namespace uiserver
