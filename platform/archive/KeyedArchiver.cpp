#include "platform/archive/KeyedArchiver.h"

#include <algorithm>
#include <map>
#include <span>
#include <unordered_map>

#include "platform/archive/ArchiveFormat.h"
#include "platform/plist/BinaryListBuilder.h"
#include "platform/plist/Plist.h"

namespace platform {

namespace fmt = archive_format;

// The archive goes straight into the binary list as it is made: texts and
// scalars are written when met, each record once all its fields are known.
// No tree of values is built first, so a large archive costs a few table
// entries per object rather than several allocations.
struct KeyedArchiver::State {
  using List = plist::BinaryListBuilder;
  using Ref = List::Ref;
  using Field = std::pair<Ref, Ref>;  // a record's key and value
  static constexpr Ref kNone = UINT32_MAX;

  // A record being encoded: its container and where its fields start.
  struct Open {
    List::Container record;
    std::size_t firstField = 0;
  };

  List list;
  List::Container top = list.dictionary();  // the first object is the top one
  List::Container objectList = list.array();
  std::vector<Ref> objects{list.text(fmt::kNull)};  // by UID
  std::vector<Ref> uidRefs;                         // by UID: the UID object referring to it, once made
  std::vector<std::uint32_t> textUid;               // by text number: the UID of the archived text (0: none)
  std::vector<Field> fields;                        // of the records being encoded, the innermost last
  std::vector<Ref> members;                         // of the containers being encoded, the innermost last
  std::map<std::string, std::uint64_t, std::less<>> classes;
  std::unordered_map<const Archivable*, std::uint64_t> archived;
  Open open;  // the record the encode calls write into
  // Texts every record or plain object uses, each given once.
  struct Keys {
    Ref cls = kNone, keys = kNone, objects = kNone, time = kNone;
  } fixed;
  // The class records of the plain classes, by kind (0: none yet).
  std::uint64_t plainClasses[6] = {};

  // Records open inside one another (the unarchiver reads at most
  // fmt::kMaxDepth of them); an archive nested deeper answers nothing.
  int depth = 0;
  bool tooDeep = false;
  class Nested {
   public:
    explicit Nested(State& s) : s_(s) {
      if (++s_.depth > fmt::kMaxDepth) s_.tooDeep = true;
    }
    ~Nested() { --s_.depth; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    explicit operator bool() const { return !s_.tooDeep; }

   private:
    State& s_;
  };

  Ref key(Ref& cached, std::string_view text) {
    if (cached == kNone) cached = list.text(text);
    return cached;
  }

  std::uint64_t append(Ref object) {
    objects.push_back(object);
    return objects.size() - 1;
  }

  // The UID object for `uid`, one per UID.
  Ref uidRef(std::uint64_t uid) {
    if (uid >= uidRefs.size()) uidRefs.resize(std::max<std::size_t>(uid + 1, objects.size()), kNone);
    Ref& ref = uidRefs[uid];
    if (ref == kNone) ref = list.scalar(Uid{uid});
    return ref;
  }

  // A record: its UID now, before those of what it holds.
  std::pair<std::uint64_t, List::Container> newRecord() {
    List::Container record = list.dictionary();
    return {append(record.ref), record};
  }

  // Sets a field of the record whose fields start at `first`; a key set again
  // keeps its place and takes the new value.
  void setField(std::size_t first, Ref key, Ref value) {
    for (std::size_t i = first; i < fields.size(); ++i) {
      if (fields[i].first == key) {
        fields[i].second = value;
        return;
      }
    }
    fields.emplace_back(key, value);
  }

  // Writes the record whose fields start at `first`, its class last.
  void closeRecord(List::Container record, std::size_t first, std::uint64_t cls) {
    setField(first, key(fixed.cls, "$class"), uidRef(cls));
    list.fill(record, std::span<const Field>(fields.data() + first, fields.size() - first));
    fields.resize(first);
  }

  // The class record for `name`, made with its first record; `chain()`
  // answers the class chain then.
  template <class Chain>
  std::uint64_t classRecord(std::string_view name, Chain chain) {
    auto it = classes.find(name);
    if (it != classes.end()) return it->second;
    auto [index, record] = newRecord();
    const std::vector<std::string> names = chain();
    const std::size_t first = members.size();
    for (const auto& c : names) members.push_back(list.text(c));
    List::Container chainList = list.array();
    list.fill(chainList, std::span<const Ref>(members.data() + first, names.size()));
    members.resize(first);
    const Field entries[] = {{list.text("$classes"), chainList.ref},
                             {list.text("$classname"), list.text(name)}};
    list.fill(record, entries);
    classes.emplace(std::string(name), index);
    return index;
  }

  enum Plain { kNullKind, kDateKind, kArrayKind, kMutableArrayKind, kDictionaryKind, kMutableDictionaryKind };
  static constexpr std::string_view kPlainNames[] = {fmt::kNullClass,       fmt::kDateClass,
                                                     fmt::kArrayClass,      fmt::kMutableArrayClass,
                                                     fmt::kDictionaryClass, fmt::kMutableDictionaryClass};

  // Closes a record of a plain class, given its fields but the class.
  void closePlainRecord(List::Container record, Plain kind, std::initializer_list<Field> given) {
    std::uint64_t& cls = plainClasses[kind];
    if (cls == 0) {
      const std::string_view className = kPlainNames[kind];
      cls = classRecord(className, [&] { return fmt::plainClassChain(className); });
    }
    const std::size_t first = fields.size();
    fields.insert(fields.end(), given);
    closeRecord(record, first, cls);
  }

  // Equal texts are stored once.
  std::uint64_t text(std::string_view s) {
    const auto [ref, number] = list.numberedText(s);
    if (number < textUid.size() && textUid[number] != 0) return textUid[number];
    if (number >= textUid.size()) textUid.resize(std::max<std::size_t>(number + 1, 2 * textUid.size()), 0);
    const std::uint64_t uid = append(ref);
    textUid[number] = static_cast<std::uint32_t>(uid);
    return uid;
  }

  // An array of the UID objects of members.size() - first members, which
  // it takes off `members`.
  Ref memberList(std::size_t first) {
    List::Container array = list.array();
    list.fill(array, std::span<const Ref>(members.data() + first, members.size() - first));
    members.resize(first);
    return array.ref;
  }

  // Fetches ahead the index slots of the texts `v` holds at its top level
  // (a few of a dictionary's), for a container's members met a few later.
  void prefetch(const Value& v) const {
    if (const std::string* t = v.asString()) {
      list.prefetchText(*t);
    } else if (const Dictionary* d = v.asDictionary()) {
      std::size_t left = kPrefetchedEntries;
      for (const auto& [k, e] : *d) {
        if (left-- == 0) break;
        list.prefetchText(k);
        if (const std::string* t = e.asString()) list.prefetchText(*t);
      }
    }
  }
  static constexpr std::size_t kPrefetchedEntries = 4;
  static constexpr std::size_t kAhead = 8;  // members between a fetch and its use

  // The UID of a plain value; `nested` tells a null inside a container
  // (NSNull) from a nil object.
  std::uint64_t reference(const Value& v, Mutability mutability, bool nested) {
    switch (v.kind()) {
      case Value::Kind::Null: {
        if (!nested) return 0;
        const Nested level(*this);
        if (!level) return 0;
        auto [index, record] = newRecord();
        closePlainRecord(record, kNullKind, {});
        return index;
      }
      case Value::Kind::Uid:
        return 0;  // a UID is archive structure, not an object
      case Value::Kind::String:
        return text(*v.asString());
      case Value::Kind::Date: {
        const Nested level(*this);
        if (!level) return 0;
        auto [index, record] = newRecord();
        const Ref time = list.scalar(v.asDate()->secondsSinceReferenceDate);
        closePlainRecord(record, kDateKind, {{key(fixed.time, "NS.time"), time}});
        return index;
      }
      case Value::Kind::Array: {
        const Nested level(*this);
        if (!level) return 0;
        auto [index, record] = newRecord();
        const std::size_t first = members.size();
        const Array& a = *v.asArray();
        for (std::size_t k = 0; k < a.size(); ++k) {
          if (k + kAhead < a.size()) prefetch(a[k + kAhead]);
          const std::uint64_t uid = reference(a[k], Mutability::Immutable, true);
          members.push_back(uidRef(uid));
        }
        const Ref elements = memberList(first);
        closePlainRecord(record, mutability == Mutability::Mutable ? kMutableArrayKind : kArrayKind,
                         {{key(fixed.objects, "NS.objects"), elements}});
        return index;
      }
      case Value::Kind::Dictionary: {
        const Nested level(*this);
        if (!level) return 0;
        auto [index, record] = newRecord();
        const Dictionary& d = *v.asDictionary();
        const std::size_t first = members.size();
        const auto entry = [&d](std::size_t k) -> const Dictionary::Entry& { return *(d.begin() + long(k)); };
        for (std::size_t k = 0; k < d.size(); ++k) {
          if (k + kAhead < d.size()) list.prefetchText(entry(k + kAhead).first);
          members.push_back(uidRef(text(entry(k).first)));
        }
        for (std::size_t k = 0; k < d.size(); ++k) {
          if (k + kAhead < d.size()) prefetch(entry(k + kAhead).second);
          const std::uint64_t uid = reference(entry(k).second, Mutability::Immutable, true);
          members.push_back(uidRef(uid));
        }
        // The values' list first: the keys' one takes the rest.
        List::Container values = list.array();
        list.fill(values, std::span<const Ref>(members.data() + first + d.size(), d.size()));
        members.resize(first + d.size());
        const Ref keys = memberList(first);
        closePlainRecord(
            record, mutability == Mutability::Mutable ? kMutableDictionaryKind : kDictionaryKind,
            {{key(fixed.keys, "NS.keys"), keys}, {key(fixed.objects, "NS.objects"), values.ref}});
        return index;
      }
      default:
        return append(list.scalar(v));  // numbers, booleans and data are stored inline
    }
  }

  std::uint64_t reference(const Archivable* object, KeyedArchiver& coder) {
    if (!object) return 0;
    auto it = archived.find(object);
    if (it != archived.end()) return it->second;
    const Nested level(*this);
    if (!level) return 0;
    auto [index, record] = newRecord();
    archived.emplace(object, index);
    const Open outer = open;
    open = Open{record, fields.size()};
    object->encodeWithCoder(coder);
    const std::uint64_t cls =
        classRecord(object->archiveClassName(), [object] { return object->archiveClassChain(); });
    closeRecord(record, open.firstField, cls);
    open = outer;
    return index;
  }

  void set(std::string_view key, Ref value) { setField(open.firstField, list.text(key), value); }

  std::optional<Data> finish(std::uint64_t root) {
    if (tooDeep) return std::nullopt;
    list.fill(objectList, objects);
    List::Container topEntries = list.dictionary();
    const Field rootEntry[] = {{list.text("root"), uidRef(root)}};
    list.fill(topEntries, rootEntry);
    const Field entries[] = {{list.text("$version"), list.scalar(fmt::kVersion)},
                             {list.text("$archiver"), list.text(fmt::kArchiver)},
                             {list.text("$top"), topEntries.ref},
                             {list.text("$objects"), objectList.ref}};
    list.fill(top, entries);
    return list.finish();
  }
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;

std::optional<Data> KeyedArchiver::archivedData(const Archivable& root) {
  KeyedArchiver coder;
  const std::uint64_t uid = coder.state_->reference(&root, coder);
  return coder.state_->finish(uid);
}

std::optional<Data> KeyedArchiver::archivedData(const Value& root, Mutability mutability) {
  KeyedArchiver coder;
  const std::uint64_t uid = coder.state_->reference(root, mutability, false);
  return coder.state_->finish(uid);
}

Value KeyedArchiver::archivedPlist(const Archivable& root) {
  const auto bytes = archivedData(root);
  return bytes ? plist::decode(std::span<const std::uint8_t>(*bytes)).value_or(Value()) : Value();
}

Value KeyedArchiver::archivedPlist(const Value& root, Mutability mutability) {
  const auto bytes = archivedData(root, mutability);
  return bytes ? plist::decode(std::span<const std::uint8_t>(*bytes)).value_or(Value()) : Value();
}

void KeyedArchiver::encodeObject(std::string_view key, const Value& value, Mutability mutability) {
  const std::uint64_t uid = state_->reference(value, mutability, false);
  state_->set(key, state_->uidRef(uid));
}

void KeyedArchiver::encodeObject(std::string_view key, const Archivable& object) {
  encodeObject(key, &object);
}

void KeyedArchiver::encodeObject(std::string_view key, const Archivable* object) {
  const std::uint64_t uid = state_->reference(object, *this);
  state_->set(key, state_->uidRef(uid));
}

void KeyedArchiver::encodeArray(std::string_view key, std::span<const Archivable* const> objects,
                                Mutability mutability) {
  const State::Nested level(*state_);
  if (!level) return;
  auto [index, record] = state_->newRecord();
  const std::size_t first = state_->members.size();
  for (const Archivable* o : objects) {
    if (!o) continue;
    const std::uint64_t uid = state_->reference(o, *this);
    state_->members.push_back(state_->uidRef(uid));
  }
  const State::Ref elements = state_->memberList(first);
  state_->closePlainRecord(record,
                           mutability == Mutability::Mutable ? State::kMutableArrayKind : State::kArrayKind,
                           {{state_->key(state_->fixed.objects, "NS.objects"), elements}});
  state_->set(key, state_->uidRef(index));
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) {
  state_->set(key, state_->list.scalar(value));
}

void KeyedArchiver::encodeInt(std::string_view key, std::int64_t value) {
  state_->set(key, state_->list.scalar(value));
}

void KeyedArchiver::encodeDouble(std::string_view key, double value) {
  state_->set(key, state_->list.scalar(value));
}

}  // namespace platform
