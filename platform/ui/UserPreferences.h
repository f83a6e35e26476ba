#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

namespace platform::ui {

// A program's own preferences for the logged-in user: one property list,
// read when made, rewritten whole (atomically, 0600) by `synchronize`.
// Reads are typed and say "absent" (nothing) for a missing key or one of
// another type. A file that cannot be read as a dictionary is set aside
// ("<file>.unreadable") and the program starts from no preferences.
// Main thread only.
class UserPreferences {
 public:
  explicit UserPreferences(std::filesystem::path file);

  // "$XDG_CONFIG_HOME/quarix/<domain>.plist" ($HOME/.config when unset).
  static std::filesystem::path defaultPath(std::string_view domain);

  const std::filesystem::path& path() const { return path_; }
  std::optional<bool> boolForKey(std::string_view key) const;
  std::optional<std::int64_t> integerForKey(std::string_view key) const;
  std::optional<double> doubleForKey(std::string_view key) const;
  std::optional<float> floatForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  const Value* objectForKey(std::string_view key) const { return values_.find(key); }

  void setBool(std::string_view key, bool value) { set(key, Value(value)); }
  void setInteger(std::string_view key, std::int64_t value) { set(key, Value(value)); }
  // Stored as the real number of the float, which reads back as the same float.
  void setFloat(std::string_view key, float value) { set(key, Value(static_cast<double>(value))); }
  void setDouble(std::string_view key, double value) { set(key, Value(value)); }
  void setString(std::string_view key, std::string value) { set(key, Value(std::move(value))); }
  void set(std::string_view key, Value value);
  void remove(std::string_view key);

  // Writes the file when something changed; false when it cannot be written.
  bool synchronize();
  // Whether the file was set aside when read.
  bool wasSetAside() const { return setAside_; }

 private:
  std::filesystem::path path_;
  Dictionary values_;
  bool dirty_ = false;
  bool setAside_ = false;
};

}  // namespace platform::ui
