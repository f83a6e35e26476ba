#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/keychain/Keychain.h"

// Item events of keychains: an item added, changed or deleted, by this
// process or by any other. Every keychain this process has unlocked (or
// created) is watched; a change is found by comparing the file's items with
// the ones seen before, so an event can only be reported for a keychain
// whose key this process holds.
namespace platform {

enum class KeychainEventKind : std::uint32_t { Add = 3, Delete = 4, Update = 5 };

inline constexpr std::uint32_t kKeychainAddEventMask = 1u << 3;     // 8
inline constexpr std::uint32_t kKeychainDeleteEventMask = 1u << 4;  // 16
inline constexpr std::uint32_t kKeychainUpdateEventMask = 1u << 5;  // 32

struct KeychainEvent {
  KeychainEventKind kind;
  // The item as it is now; a deleted item keeps its last attributes (its
  // password data is gone).
  KeychainItem item;
  std::filesystem::path keychainPath;
};

// One registered callback; removing it (destroying the handle, or `remove`)
// waits for a call running on another thread.
class KeychainCallback {
 public:
  KeychainCallback() = default;
  KeychainCallback(KeychainCallback&&) noexcept;
  KeychainCallback& operator=(KeychainCallback&&) noexcept;
  ~KeychainCallback();
  void remove();
  explicit operator bool() const { return watcher_ != nullptr; }

  struct Watcher;

 private:
  friend KeychainCallback addKeychainCallback(std::uint32_t, std::function<void(const KeychainEvent&)>);
  explicit KeychainCallback(std::shared_ptr<Watcher> watcher) : watcher_(std::move(watcher)) {}
  std::shared_ptr<Watcher> watcher_;
};

// Calls `callback` for every event whose mask bit is in `eventMask`, on the
// run loop of the calling thread (RunLoop::current()), which must be run for
// events to arrive. An exception from the callback is written to standard
// error and dropped.
[[nodiscard]] KeychainCallback addKeychainCallback(std::uint32_t eventMask,
                                                   std::function<void(const KeychainEvent&)> callback);

}  // namespace platform
