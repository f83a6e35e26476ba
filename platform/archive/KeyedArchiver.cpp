#include "platform/archive/KeyedArchiver.h"

namespace platform {

struct KeyedArchiver::State {};
KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;
std::optional<Data> KeyedArchiver::archivedData(const Archivable&) { return std::nullopt; }
std::optional<Data> KeyedArchiver::archivedData(const Value&, Mutability) { return std::nullopt; }
Value KeyedArchiver::archivedPlist(const Archivable&) { return {}; }
Value KeyedArchiver::archivedPlist(const Value&, Mutability) { return {}; }
void KeyedArchiver::encodeObject(std::string_view, const Value&, Mutability) {}
void KeyedArchiver::encodeObject(std::string_view, const Archivable&) {}
void KeyedArchiver::encodeObject(std::string_view, const Archivable*) {}
void KeyedArchiver::encodeArray(std::string_view, std::span<const Archivable* const>, Mutability) {}
void KeyedArchiver::encodeBool(std::string_view, bool) {}
void KeyedArchiver::encodeInt(std::string_view, std::int64_t) {}
void KeyedArchiver::encodeDouble(std::string_view, double) {}

}  // namespace platform
