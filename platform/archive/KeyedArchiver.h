#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/Archivable.h"
#include "platform/value/Value.h"

namespace platform {

// Whether a container is recorded as the mutable class (NSMutableArray,
// NSMutableDictionary) or the immutable one (NSArray, NSDictionary).
enum class Mutability { Immutable, Mutable };

// Writes the platform's keyed-archive format: a binary property list
//   { "$version": 100000, "$archiver": "NSKeyedArchiver",
//     "$top": { "root": UID(1) }, "$objects": [ "$null", ... ] }
// where every object is referenced by its UID (index in "$objects").
// Strings, numbers, booleans and data are stored inline in "$objects";
// dates, arrays, dictionaries and custom objects are records with a "$class"
// UID pointing at a class record { "$classname": ..., "$classes": [...] },
// one per class. Equal strings are stored once; the same Archivable object
// encoded twice is stored once.
//
// Keys are written in the order of the encode calls. An archiver lives for
// one call of archivedData/archivedPlist, on that caller's thread; any
// number of threads archive at once.
class KeyedArchiver {
 public:
  // The archive of a root object, as binary property-list bytes. Never
  // fails for a well-formed object graph; nothing only if the property list
  // cannot be produced, or when records (arrays, dictionaries, dates, custom
  // objects) nest more than 256 deep, which the unarchiver does not read.
  static std::optional<Data> archivedData(const Archivable& root);
  static std::optional<Data> archivedData(const Value& root, Mutability mutability = Mutability::Immutable);
  // The same archive as its top-level property-list dictionary.
  static Value archivedPlist(const Archivable& root);
  static Value archivedPlist(const Value& root, Mutability mutability = Mutability::Immutable);

  // A plain value: strings, numbers, booleans and data inline; dates as
  // NSDate; arrays and dictionaries as NSArray/NSDictionary (the outermost
  // one mutable when asked) holding their elements by UID. A null value
  // encodes nil (UID 0, "$null"); a null inside a container encodes NSNull.
  void encodeObject(std::string_view key, const Value& value, Mutability mutability = Mutability::Immutable);
  // A custom object; nullptr encodes nil.
  void encodeObject(std::string_view key, const Archivable& object);
  // Objects are known by their address, which a temporary hands on to the
  // next one: the second would be recorded as the first.
  void encodeObject(std::string_view key, const Archivable&& object) = delete;
  void encodeObject(std::string_view key, const Archivable* object);
  void encodeObject(std::string_view key, const std::shared_ptr<const Archivable>& object) {
    encodeObject(key, object.get());
  }
  // An array of custom objects (null entries are skipped).
  void encodeArray(std::string_view key, std::span<const Archivable* const> objects,
                   Mutability mutability = Mutability::Immutable);
  template <class T>
  void encodeArray(std::string_view key, const std::vector<std::shared_ptr<T>>& objects,
                   Mutability mutability = Mutability::Immutable) {
    std::vector<const Archivable*> raw;
    raw.reserve(objects.size());
    for (const auto& o : objects) raw.push_back(o.get());
    encodeArray(key, std::span<const Archivable* const>(raw), mutability);
  }

  void encodeBool(std::string_view key, bool value);
  void encodeInt(std::string_view key, std::int64_t value);
  void encodeInt32(std::string_view key, std::int32_t value) { encodeInt(key, value); }
  void encodeInt64(std::string_view key, std::int64_t value) { encodeInt(key, value); }
  void encodeDouble(std::string_view key, double value);

  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;
  ~KeyedArchiver();

 private:
  struct State;
  KeyedArchiver();
  std::unique_ptr<State> state_;
};

}  // namespace platform
