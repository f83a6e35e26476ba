#include "platform/archive/KeyedArchiver.h"

#include <map>
#include <unordered_map>

#include "platform/archive/ArchiveFormat.h"
#include "platform/plist/Plist.h"

namespace platform {

namespace fmt = archive_format;

struct KeyedArchiver::State {
  Array objects{Value(std::string(fmt::kNull))};
  std::unordered_map<std::string, std::uint64_t> strings;
  std::map<std::string, std::uint64_t, std::less<>> classes;
  std::unordered_map<const Archivable*, std::uint64_t> archived;
  // Index in `objects` of the record the encode calls write into.
  std::uint64_t current = 0;

  std::uint64_t append(Value v) {
    objects.push_back(std::move(v));
    return objects.size() - 1;
  }
  Dictionary& record(std::uint64_t index) { return *objects[index].asDictionary(); }

  std::uint64_t classRecord(std::string_view name, const std::vector<std::string>& chain) {
    auto it = classes.find(name);
    if (it != classes.end()) return it->second;
    Array names;
    for (const auto& c : chain) names.emplace_back(c);
    std::uint64_t index =
        append(Dictionary{{"$classes", std::move(names)}, {"$classname", std::string(name)}});
    classes.emplace(std::string(name), index);
    return index;
  }
  void finishRecord(std::uint64_t index, std::string_view className, const std::vector<std::string>& chain) {
    std::uint64_t cls = classRecord(className, chain);
    record(index).set("$class", Uid{cls});
  }
  void finishPlainRecord(std::uint64_t index, std::string_view className) {
    finishRecord(index, className, fmt::plainClassChain(className));
  }

  // The UID of a plain value; `nested` tells a null inside a container
  // (NSNull) from a nil object.
  Uid reference(const Value& v, Mutability mutability, bool nested) {
    switch (v.kind()) {
      case Value::Kind::Null: {
        if (!nested) return Uid{0};
        std::uint64_t index = append(Dictionary{});
        finishPlainRecord(index, fmt::kNullClass);
        return Uid{index};
      }
      case Value::Kind::Uid:
        return Uid{0};  // a UID is archive structure, not an object
      case Value::Kind::String: {
        const std::string& s = *v.asString();
        auto it = strings.find(s);
        if (it != strings.end()) return Uid{it->second};
        std::uint64_t index = append(v);
        strings.emplace(s, index);
        return Uid{index};
      }
      case Value::Kind::Date: {
        std::uint64_t index = append(Dictionary{{"NS.time", v.asDate()->secondsSinceReferenceDate}});
        finishPlainRecord(index, fmt::kDateClass);
        return Uid{index};
      }
      case Value::Kind::Array: {
        std::uint64_t index = append(Dictionary{});
        Array refs;
        for (const Value& e : *v.asArray()) refs.emplace_back(reference(e, Mutability::Immutable, true));
        record(index).set("NS.objects", std::move(refs));
        finishPlainRecord(index,
                          mutability == Mutability::Mutable ? fmt::kMutableArrayClass : fmt::kArrayClass);
        return Uid{index};
      }
      case Value::Kind::Dictionary: {
        std::uint64_t index = append(Dictionary{});
        Array keys, values;
        for (const auto& [k, e] : *v.asDictionary())
          keys.emplace_back(reference(Value(k), Mutability::Immutable, true));
        for (const auto& [k, e] : *v.asDictionary())
          values.emplace_back(reference(e, Mutability::Immutable, true));
        record(index).set("NS.keys", std::move(keys));
        record(index).set("NS.objects", std::move(values));
        finishPlainRecord(
            index, mutability == Mutability::Mutable ? fmt::kMutableDictionaryClass : fmt::kDictionaryClass);
        return Uid{index};
      }
      default:
        return Uid{append(v)};  // numbers, booleans and data are stored inline
    }
  }

  Uid reference(const Archivable* object, KeyedArchiver& coder) {
    if (!object) return Uid{0};
    auto it = archived.find(object);
    if (it != archived.end()) return Uid{it->second};
    std::uint64_t index = append(Dictionary{});
    archived.emplace(object, index);
    std::uint64_t outer = current;
    current = index;
    object->encodeWithCoder(coder);
    current = outer;
    finishRecord(index, object->archiveClassName(), object->archiveClassChain());
    return Uid{index};
  }

  Value top(Uid root) {
    return Dictionary{{"$version", fmt::kVersion},
                      {"$archiver", std::string(fmt::kArchiver)},
                      {"$top", Dictionary{{"root", root}}},
                      {"$objects", std::move(objects)}};
  }
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;

Value KeyedArchiver::archivedPlist(const Archivable& root) {
  KeyedArchiver coder;
  Uid uid = coder.state_->reference(&root, coder);
  return coder.state_->top(uid);
}

Value KeyedArchiver::archivedPlist(const Value& root, Mutability mutability) {
  KeyedArchiver coder;
  Uid uid = coder.state_->reference(root, mutability, false);
  return coder.state_->top(uid);
}

std::optional<Data> KeyedArchiver::archivedData(const Archivable& root) {
  return plist::encode(archivedPlist(root), plist::Format::Binary);
}

std::optional<Data> KeyedArchiver::archivedData(const Value& root, Mutability mutability) {
  return plist::encode(archivedPlist(root, mutability), plist::Format::Binary);
}

void KeyedArchiver::encodeObject(std::string_view key, const Value& value, Mutability mutability) {
  Uid uid = state_->reference(value, mutability, false);
  state_->record(state_->current).set(key, uid);
}

void KeyedArchiver::encodeObject(std::string_view key, const Archivable& object) {
  encodeObject(key, &object);
}

void KeyedArchiver::encodeObject(std::string_view key, const Archivable* object) {
  Uid uid = state_->reference(object, *this);
  state_->record(state_->current).set(key, uid);
}

void KeyedArchiver::encodeArray(std::string_view key, std::span<const Archivable* const> objects,
                                Mutability mutability) {
  std::uint64_t index = state_->append(Dictionary{});
  Array refs;
  for (const Archivable* o : objects) {
    if (o) refs.emplace_back(state_->reference(o, *this));
  }
  state_->record(index).set("NS.objects", std::move(refs));
  state_->finishPlainRecord(index,
                            mutability == Mutability::Mutable ? fmt::kMutableArrayClass : fmt::kArrayClass);
  state_->record(state_->current).set(key, Uid{index});
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) {
  state_->record(state_->current).set(key, value);
}

void KeyedArchiver::encodeInt(std::string_view key, std::int64_t value) {
  state_->record(state_->current).set(key, value);
}

void KeyedArchiver::encodeDouble(std::string_view key, double value) {
  state_->record(state_->current).set(key, value);
}

}  // namespace platform
