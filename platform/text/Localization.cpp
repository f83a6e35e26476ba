#include "platform/text/Localization.h"

#include "platform/core/Mutex.h"

namespace platform::text {
namespace {

// The program's default string table: process-wide, as a program has one;
// any thread reads and replaces it.
struct Table {
  Mutex mutex;
  StringTable strings QX_GUARDED_BY(mutex);
};

Table& table() {
  static Table shared;
  return shared;
}

}  // namespace

std::string localizedString(std::string_view key) {
  Table& t = table();
  MutexLock lock(t.mutex);
  auto it = t.strings.find(key);
  return it == t.strings.end() ? std::string(key) : it->second;
}

void setLocalizedStrings(StringTable strings) {
  Table& t = table();
  MutexLock lock(t.mutex);
  t.strings = std::move(strings);
}

}  // namespace platform::text
