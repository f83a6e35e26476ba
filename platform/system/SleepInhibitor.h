#pragma once

#include <memory>
#include <string>

#include "platform/codec/UniqueFd.h"

namespace platform {

// Keeps the machine from sleeping while it lives: logind's "sleep"
// inhibitor lock, held by the descriptor logind hands out (closing it
// releases the lock). Creation fails where there is no logind (no system
// bus, no login manager, or the caller may not take the lock).
class SleepInhibitor {
 public:
  // `who` names the holder in logind's list; `why` says what for.
  static std::unique_ptr<SleepInhibitor> create(const std::string& who, const std::string& why);
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  int descriptor() const { return lock_.get(); }

 private:
  explicit SleepInhibitor(UniqueFd lock) : lock_(std::move(lock)) {}
  UniqueFd lock_;
};

}  // namespace platform
