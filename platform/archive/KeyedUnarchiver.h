#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/Archivable.h"
#include "platform/value/Value.h"

namespace platform {

class KeyedUnarchiver;

// The decoder's allow-list: the custom classes an archive may instantiate,
// each with its factory (the decoding initialiser). The plain property-list
// classes (NSString, NSMutableString, NSNumber, NSData, NSMutableData, NSDate,
// NSArray, NSMutableArray, NSDictionary, NSMutableDictionary, NSNull) are
// always allowed. An object of a class not listed decodes as missing.
// Filled before decoding, then only read: threads may share one.
class ArchiveClasses {
 public:
  // Answers the decoded object, or nullptr when it cannot be decoded.
  using Factory = std::function<std::shared_ptr<Archivable>(KeyedUnarchiver&)>;

  ArchiveClasses& allow(std::string className, Factory factory);
  // Registers T through its static `std::shared_ptr<T> initWithCoder(KeyedUnarchiver&)`.
  template <class T>
  ArchiveClasses& allow(std::string className) {
    return allow(std::move(className), [](KeyedUnarchiver& coder) -> std::shared_ptr<Archivable> {
      return T::initWithCoder(coder);
    });
  }

  const Factory* factory(std::string_view className) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

// Reads archives written in the platform's keyed-archive format (by
// KeyedArchiver or by the platform itself). Decoding never throws: an
// undecodable archive answers nothing; a missing key decodes as zero, NO or
// nothing; an unknown key is ignored; a key whose object is of a class
// outside the allow-list, or of another class than the caller asks for,
// decodes as missing. Cyclic references decode as missing at the point where
// they close the cycle. An object referenced twice is decoded once and shared.
// An unarchiver lives for one call of unarchivedRoot/unarchivedValue, on that
// caller's thread (factories run there too); any number of threads decode at
// once.
class KeyedUnarchiver {
 public:
  // The root object when it is a custom object of an allowed class (and of
  // class T), else nullptr.
  static std::shared_ptr<Archivable> unarchivedRoot(std::span<const std::uint8_t> data,
                                                    const ArchiveClasses& classes);
  static std::shared_ptr<Archivable> unarchivedRoot(const Data& data, const ArchiveClasses& classes) {
    return unarchivedRoot(std::span<const std::uint8_t>(data), classes);
  }
  static std::shared_ptr<Archivable> unarchivedRoot(const Value& archivePlist, const ArchiveClasses& classes);
  template <class T>
  static std::shared_ptr<T> unarchivedObject(std::span<const std::uint8_t> data,
                                             const ArchiveClasses& classes) {
    return std::dynamic_pointer_cast<T>(unarchivedRoot(data, classes));
  }
  template <class T>
  static std::shared_ptr<T> unarchivedObject(const Data& data, const ArchiveClasses& classes) {
    return std::dynamic_pointer_cast<T>(unarchivedRoot(std::span<const std::uint8_t>(data), classes));
  }
  // The root object when it is a plain value (string, number, data, date,
  // array or dictionary of plain values), else nothing.
  static std::optional<Value> unarchivedValue(std::span<const std::uint8_t> data);
  static std::optional<Value> unarchivedValue(const Data& data) {
    return unarchivedValue(std::span<const std::uint8_t>(data));
  }
  static std::optional<Value> unarchivedValue(const Value& archivePlist);

  // Whether the object being decoded has the key.
  bool containsValue(std::string_view key) const;

  // Scalars; 0 or NO when the key is missing or holds something else
  // (booleans and numbers convert into each other; a number stored as an
  // object reads as well).
  bool decodeBool(std::string_view key) const;
  std::int64_t decodeInt(std::string_view key) const;
  std::int32_t decodeInt32(std::string_view key) const { return static_cast<std::int32_t>(decodeInt(key)); }
  std::int64_t decodeInt64(std::string_view key) const { return decodeInt(key); }
  double decodeDouble(std::string_view key) const;

  // A plain value (what KeyedArchiver::encodeObject(key, Value) writes);
  // nothing when missing, nil or not plain.
  std::optional<Value> decodeValue(std::string_view key);
  // A plain value of one type; nothing when missing or of another type.
  std::optional<std::string> decodeString(std::string_view key);
  std::optional<Date> decodeDate(std::string_view key);
  std::optional<Data> decodeData(std::string_view key);
  std::optional<Array> decodeArray(std::string_view key);
  std::optional<Dictionary> decodeDictionary(std::string_view key);

  // A custom object of an allowed class, else nullptr.
  std::shared_ptr<Archivable> decodeObject(std::string_view key);
  template <class T>
  std::shared_ptr<T> decodeObject(std::string_view key) {
    return std::dynamic_pointer_cast<T>(decodeObject(key));
  }
  // An array of custom objects; elements that are not allowed objects of
  // class T are left out. Nothing when the key is missing or not an array.
  std::optional<std::vector<std::shared_ptr<Archivable>>> decodeObjectArray(std::string_view key);
  template <class T>
  std::optional<std::vector<std::shared_ptr<T>>> decodeArrayOf(std::string_view key) {
    auto all = decodeObjectArray(key);
    if (!all) return std::nullopt;
    std::vector<std::shared_ptr<T>> out;
    for (auto& o : *all) {
      if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
    }
    return out;
  }

  // The class name recorded for the object being decoded.
  const std::string& className() const { return className_; }

  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

 private:
  struct State;
  KeyedUnarchiver(State& state, const Dictionary& record, std::string className);
  const Value* entry(std::string_view key) const;
  const Value* scalar(std::string_view key) const;

  State& state_;
  const Dictionary& record_;
  std::string className_;
};

}  // namespace platform
