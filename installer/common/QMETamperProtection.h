#pragma once

#include <optional>
#include <string>
#include <string_view>

// Tamper protection: the administrator's password that removal needs, as the
// common preferences keep it (on/off and the password's digest). One gate
// serves the removal wizard, the deployer and outside callers.
namespace installer {

inline constexpr const char kCommonPreferencesPlace[] = "/Library/Preferences/com.quarix.qav.plist";
inline constexpr const char kTamperProtectionEnabledKey[] = "TamperProtectionEnabled";
inline constexpr const char kTamperProtectionHashKey[] = "TamperProtectionHash";

struct TamperSettings {
  bool enabled = false;
  // The stored digest as written (nothing when the key is missing or no text).
  std::optional<std::string> hash;
};

// The common preferences, read from one descriptor (the configuration daemon
// replaces the file by rename). Nothing when the file is missing,
// unreadable, not a property-list dictionary, or not owned by the system
// root's owner: a file root did not write turns nothing on or off.
std::optional<TamperSettings> readTamperSettings();
std::optional<TamperSettings> readTamperSettings(const std::string& path);

// The stored format, written outside the system: SHA-1 of the password's
// UTF-16 little-endian bytes (no byte-order mark), 40 upper-case hex digits.
std::string tamperDigest(std::string_view password);

// How a blank password (empty or white space only) is treated: digested like
// any text (the wizard) or refused without digesting (the class method).
enum class BlankPassword { digest, refuse };

// Whether `password` passes: yes when the settings could not be read or
// protection is off; no when protection is on and no digest is stored
// (nothing can match then), or when there is no password; else the digests
// compared in constant time, as exact text.
bool tamperGate(const std::optional<TamperSettings>& settings, const std::optional<std::string_view>& password,
                BlankPassword blank);

class QMETamperProtection {
 public:
  // The gate on the common preferences as they are now; no count, no event.
  static bool checkTamperPassword(const std::optional<std::string_view>& password);
};

}  // namespace installer
