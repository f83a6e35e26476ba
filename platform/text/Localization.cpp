#include "platform/text/Localization.h"

#include <mutex>

namespace platform::text {
namespace {

// The program's default string table: process-wide, as a program has one.
struct Table {
  std::mutex mutex;
  StringTable strings;
};

Table& table() {
  static Table shared;
  return shared;
}

}  // namespace

std::string localizedString(std::string_view key) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.strings.find(key);
  return it == t.strings.end() ? std::string(key) : it->second;
}

void setLocalizedStrings(StringTable strings) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.strings = std::move(strings);
}

}  // namespace platform::text
