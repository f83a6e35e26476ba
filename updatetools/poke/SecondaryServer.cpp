#include "updatetools/poke/SecondaryServer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"
#include "updated/protocol/PreferencesOwner.h"

namespace poke {

namespace {

// The daemon's files, the later one overriding the earlier.
constexpr const char* kPreferenceFiles[] = {"/Library/Quarix Anti-Virus/com.quarix.qau.plist",
                                            "/Library/Preferences/com.quarix.qau.plist"};

// The file's dictionary, read through one descriptor that follows no link and
// never blocks on a FIFO; nothing for anything else.
std::optional<platform::Dictionary> readOwned(const std::string& path, uid_t expected) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != expected) return std::nullopt;
  const auto bytes = platform::plist::readWholeDescriptor(fd.get());
  if (!bytes) return std::nullopt;
  auto value = platform::plist::decode(std::span<const std::uint8_t>(*bytes));
  if (!value || !value->isDictionary()) return std::nullopt;
  return value->dictionaryValue();
}

}  // namespace

bool hasSecondary() {
  const uid_t expected = frprotocol::frPreferencesOwner();
  platform::Dictionary merged;
  for (const char* file : kPreferenceFiles) {
    if (auto d = readOwned(platform::systemPath(file), expected)) merged.merge(*d);
  }
  const platform::Value* v = merged.find("SecondaryServer");
  if (!v) return false;
  if (v->isBool()) return v->boolValue();
  return v->isNumber() && v->intValue() == 1;
}

}  // namespace poke
