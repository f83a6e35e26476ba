/*
 * Holds one user's preferences in memory and keeps them in a property list. The constructor loads
 * the file once, typed reads answer from memory, and set and remove only mark the values dirty.
 * Nothing reaches the disk until synchronize is called, and destroying the object does not write.
 */
#include "platform/ui/UserPreferences.h"

#include <cstdlib>
#include <system_error>

#include "platform/plist/Plist.h"

namespace platform::ui {

std::filesystem::path UserPreferences::defaultPath(std::string_view domain) {
  std::filesystem::path base;
  // A relative value is ignored like an unset one. With HOME=/home/u alone, domain "app" gives
  // /home/u/.config/quarix/app.plist.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/tmp";
  }
  return base / "quarix" / (std::string(domain) + ".plist");
}

UserPreferences::UserPreferences(std::filesystem::path file) : path_(std::move(file)) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // read. A missing file is the normal first start.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
  auto value = plist::read(path_);
  if (value && value->isDictionary()) {
    values_ = value->dictionaryValue();
    return;
  }
  // Kept for whoever wants to look at it; the program goes on without it.
  std::filesystem::rename(path_, std::filesystem::path(path_.string() + ".unreadable"), ec);
  setAside_ = true;
}

std::optional<bool> UserPreferences::boolForKey(std::string_view key) const {
  const Value* v = values_.find(key);
  if (!v || !(v->isBool() || v->isNumber())) return std::nullopt;
  return v->boolValue();
}

std::optional<std::int64_t> UserPreferences::integerForKey(std::string_view key) const {
  const Value* v = values_.find(key);
  if (!v || !(v->isBool() || v->isNumber())) return std::nullopt;
  return v->int64Value();
}

std::optional<double> UserPreferences::doubleForKey(std::string_view key) const {
  const Value* v = values_.find(key);
  // Only isNumber is asked here, while boolForKey and integerForKey also accept a bool.
  if (!v || !v->isNumber()) return std::nullopt;
  return v->doubleValue();
}

std::optional<float> UserPreferences::floatForKey(std::string_view key) const {
  auto d = doubleForKey(key);
  if (!d) return std::nullopt;
  return static_cast<float>(*d);
}

std::optional<std::string> UserPreferences::stringForKey(std::string_view key) const {
  const Value* v = values_.find(key);
  if (!v || !v->asString()) return std::nullopt;
  return *v->asString();
}

void UserPreferences::set(std::string_view key, Value value) {
  values_.set(key, std::move(value));
  dirty_ = true;
}

void UserPreferences::remove(std::string_view key) {
  // Removing a missing key leaves dirty_ alone, so it causes no rewrite.
  if (!values_.find(key)) return;
  values_.erase(key);
  dirty_ = true;
}

bool UserPreferences::synchronize() {
  if (!dirty_) return true;
  std::error_code ec;
  // The error is not looked at here: without the folder the write below fails and reports it.
  std::filesystem::create_directories(path_.parent_path(), ec);
  // On failure dirty_ stays true, so the next call tries again.
  if (!plist::write(path_, Value(values_), plist::Format::Binary, 0600)) return false;
  dirty_ = false;
  return true;
}

}  // namespace platform::ui
