#pragma once

#include <chrono>
#include <string>
#include <vector>

// Wrong tamper-protection passwords the deployer was given, kept across runs
// in a root-only file, so a relaunch starts no new set of tries. Three wrong
// ones within the window lock removal until the oldest of them leaves it;
// while locked no password is checked or counted.
namespace installer {

inline constexpr const char kTamperAttemptsPlace[] = "/Library/Application Support/Quarix Anti-Virus/TamperAttempts";
inline constexpr int kTamperAttemptsAllowed = 3;
// Install setting "installer" / "TamperLockoutSeconds".
inline constexpr long kDefaultTamperLockoutSeconds = 15 * 60;

class TamperAttempts {
 public:
  using Clock = std::chrono::system_clock;
  TamperAttempts(std::string path, std::chrono::seconds window);
  // The file below the system root and the window from the install setting.
  static TamperAttempts standard();

  bool lockedOut(Clock::time_point now) const;
  // False when the file could not be written.
  bool recordFailure(Clock::time_point now);
  // A right password: the count starts again.
  void reset();

 private:
  // Wrong tries still inside the window (one the clock has passed counts as now).
  std::vector<Clock::time_point> recent(Clock::time_point now) const;

  std::string path_;
  std::chrono::seconds window_;
};

}  // namespace installer
