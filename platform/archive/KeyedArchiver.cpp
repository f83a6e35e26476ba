#include "platform/archive/KeyedArchiver.h"

#include <map>
#include <unordered_map>

#include "platform/value/TextIndex.h"

#include "platform/archive/ArchiveFormat.h"
#include "platform/plist/Plist.h"

namespace platform {

namespace fmt = archive_format;

struct KeyedArchiver::State {
  // The texts among the objects, each by its index in `objects`.
  struct TextAt {
    const Array* objects;
    std::string_view operator()(std::size_t i) const { return *(*objects)[i].asString(); }
  };

  Array objects{Value(std::string(fmt::kNull))};
  TextIndex<TextAt> strings{TextAt{&objects}};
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
    // The chain is made only for a class's first record.
    auto it = classes.find(className);
    const std::uint64_t cls =
        it != classes.end() ? it->second : classRecord(className, fmt::plainClassChain(className));
    record(index).set("$class", Uid{cls});
  }

  // Equal texts are stored once.
  Uid text(const std::string& s) {
    const std::uint64_t hash = strings.hashOf(s);
    auto [index, inserted] = strings.insert(s, objects.size(), hash);
    if (inserted) objects.emplace_back(s);
    return Uid{index};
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
      case Value::Kind::String:
        return text(*v.asString());
      case Value::Kind::Date: {
        std::uint64_t index = append(Dictionary{{"NS.time", v.asDate()->secondsSinceReferenceDate}});
        finishPlainRecord(index, fmt::kDateClass);
        return Uid{index};
      }
      case Value::Kind::Array: {
        std::uint64_t index = append(Dictionary{});
        Array refs;
        refs.reserve(v.asArray()->size());
        for (const Value& e : *v.asArray()) refs.emplace_back(reference(e, Mutability::Immutable, true));
        record(index).set("NS.objects", std::move(refs));
        finishPlainRecord(index,
                          mutability == Mutability::Mutable ? fmt::kMutableArrayClass : fmt::kArrayClass);
        return Uid{index};
      }
      case Value::Kind::Dictionary: {
        std::uint64_t index = append(Dictionary{});
        Array keys, values;
        const Dictionary& d = *v.asDictionary();
        keys.reserve(d.size());
        values.reserve(d.size());
        for (const auto& [k, e] : d) keys.emplace_back(text(k));
        for (const auto& [k, e] : d) values.emplace_back(reference(e, Mutability::Immutable, true));
        // The record's three entries in one list, not grown entry by entry.
        std::vector<Dictionary::Entry> entries;
        entries.reserve(3);
        entries.emplace_back("NS.keys", std::move(keys));
        entries.emplace_back("NS.objects", std::move(values));
        objects[index] = Dictionary::fromEntries(std::move(entries));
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
    Dictionary archive{{"$version", fmt::kVersion},
                       {"$archiver", std::string(fmt::kArchiver)},
                       {"$top", Dictionary{{"root", root}}}};
    // Set apart: a list of entries would copy every object.
    archive.set("$objects", std::move(objects));
    return archive;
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
