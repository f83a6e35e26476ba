#include "platform/archive/KeyedUnarchiver.h"

namespace platform {

ArchiveClasses& ArchiveClasses::allow(std::string className, Factory factory) {
  factories_[std::move(className)] = std::move(factory);
  return *this;
}
const ArchiveClasses::Factory* ArchiveClasses::factory(std::string_view className) const {
  auto it = factories_.find(className);
  return it == factories_.end() ? nullptr : &it->second;
}

struct KeyedUnarchiver::State {};
std::shared_ptr<Archivable> KeyedUnarchiver::unarchivedRoot(std::span<const std::uint8_t>, const ArchiveClasses&) { return nullptr; }
std::shared_ptr<Archivable> KeyedUnarchiver::unarchivedRoot(const Value&, const ArchiveClasses&) { return nullptr; }
std::optional<Value> KeyedUnarchiver::unarchivedValue(std::span<const std::uint8_t>) { return std::nullopt; }
std::optional<Value> KeyedUnarchiver::unarchivedValue(const Value&) { return std::nullopt; }
bool KeyedUnarchiver::containsValue(std::string_view) const { return false; }
bool KeyedUnarchiver::decodeBool(std::string_view) const { return false; }
std::int64_t KeyedUnarchiver::decodeInt(std::string_view) const { return 0; }
double KeyedUnarchiver::decodeDouble(std::string_view) const { return 0; }
std::optional<Value> KeyedUnarchiver::decodeValue(std::string_view) { return std::nullopt; }
std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view) { return std::nullopt; }
std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view) { return std::nullopt; }
std::optional<Data> KeyedUnarchiver::decodeData(std::string_view) { return std::nullopt; }
std::optional<Array> KeyedUnarchiver::decodeArray(std::string_view) { return std::nullopt; }
std::optional<Dictionary> KeyedUnarchiver::decodeDictionary(std::string_view) { return std::nullopt; }
std::shared_ptr<Archivable> KeyedUnarchiver::decodeObject(std::string_view) { return nullptr; }
std::optional<std::vector<std::shared_ptr<Archivable>>> KeyedUnarchiver::decodeObjectArray(std::string_view) { return std::nullopt; }

}  // namespace platform
