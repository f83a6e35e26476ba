/*
 * Turns a parsed keyed archive into one plain value or a graph of custom objects. Decoding checks
 * the archive's top level, builds one State over its object table and resolves the root UID
 * through State::plain or State::custom. State::custom passes the record to a factory as a
 * KeyedUnarchiver, whose decode methods call back into the same State, so the recursion runs
 * through caller code. Copy budget, depth, UIDs in progress and finished objects are shared by the
 * whole decode. State and coders refer into the archive value, which must outlive them.
 */
#include "platform/archive/KeyedUnarchiver.h"

#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "platform/archive/ArchiveFormat.h"
#include "platform/plist/Plist.h"

namespace platform {

namespace fmt = archive_format;

ArchiveClasses& ArchiveClasses::allow(std::string className, Factory factory) {
  factories_[std::move(className)] = std::move(factory);
  return *this;
}

const ArchiveClasses::Factory* ArchiveClasses::factory(std::string_view className) const {
  auto it = factories_.find(className);
  return it == factories_.end() ? nullptr : &it->second;
}

namespace {

// Plain values are copied out once per reference, so a small archive whose
// arrays each refer to the next one twice, or that refers to one large
// string a million times, would expand beyond any memory. Decoding stops,
// and the archive counts as undecodable, once the copies exceed a few times
// what the archive itself holds plus a generous allowance.
constexpr std::uint64_t kNodeAllowance = std::uint64_t(1) << 16;
constexpr std::uint64_t kByteAllowance = std::uint64_t(1) << 26;
constexpr std::uint64_t kExpansionFactor = 4;

std::uint64_t leafBytes(const Value& v) {
  if (const std::string* s = v.asString()) return s->size();
  if (const Data* d = v.asData()) return d->size();
  return 0;
}

bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

// Shared by one decode from root to leaves. The table is held by reference and the class list by
// pointer, so both must stay alive and unchanged while it runs.
struct KeyedUnarchiver::State {
  const Array& objects;
  const ArchiveClasses* classes;
  std::unordered_map<std::uint64_t, std::shared_ptr<Archivable>> decoded;
  std::unordered_set<std::uint64_t> inProgress;
  int depth = 0;
  // What plain values may still copy out; once spent, nothing more decodes.
  std::uint64_t nodesLeft = 0;
  std::uint64_t bytesLeft = 0;
  bool exhausted = false;

  State(const Array& objects, const ArchiveClasses& classes) : objects(objects), classes(&classes) {
    std::uint64_t bytes = 0;
    for (const Value& o : objects) {
      bytes += leafBytes(o);
      if (const Dictionary* record = o.asDictionary()) {
        for (const auto& [key, member] : *record) bytes += leafBytes(member);
      }
    }
    // For 1000 objects holding 10000 bytes this gives 65536 + 4 * 1000 = 69536 nodes and 67108864
    // + 4 * 10000 = 67148864 bytes.
    nodesLeft = kNodeAllowance + kExpansionFactor * static_cast<std::uint64_t>(objects.size());
    bytesLeft = kByteAllowance + kExpansionFactor * bytes;
  }

  // Counts one copied value; false once the allowance is spent.
  bool spend(std::uint64_t bytes) {
    // Comparing before subtracting keeps the unsigned counters from wrapping. The flag stays set,
    // so even a smaller value is refused after the first overrun and the root functions can reject
    // the whole archive.
    if (exhausted || nodesLeft == 0 || bytes > bytesLeft) {
      exhausted = true;
      return false;
    }
    --nodesLeft;
    bytesLeft -= bytes;
    return true;
  }

  // The object a UID names; nullptr for nil, out-of-range or not a UID.
  const Value* object(const Value* ref) const {
    if (!ref) return nullptr;
    const Uid* uid = ref->asUid();
    if (!uid || uid->value == 0 || uid->value >= objects.size()) return nullptr;
    return &objects[uid->value];
  }

  // The class name of a record, or nothing when it has no valid class record.
  const Dictionary* classRecord(const Dictionary& record) const {
    const Value* cls = object(record.find("$class"));
    return cls ? cls->asDictionary() : nullptr;
  }
  // Answers only the recorded name and ignores "$classes", so a subclass of a plain class does not
  // decode as plain, while custom() does walk the ancestors.
  std::optional<std::string> className(const Dictionary& record) const {
    const Dictionary* cls = classRecord(record);
    if (!cls) return std::nullopt;
    const Value* name = cls->find("$classname");
    if (!name || !name->isString()) return std::nullopt;
    return *name->asString();
  }

  // Guards recursion through one UID: refuses cycles and excessive depth.
  class Visit {
   public:
    Visit(State& s, std::uint64_t uid) : s_(s), uid_(uid) {
      // The depth test runs first, so a visit refused for depth leaves no mark in inProgress. A
      // second insert of the same UID reports false, which is how a cycle shows.
      ok_ = s_.depth < fmt::kMaxDepth && s_.inProgress.insert(uid).second;
      if (ok_) ++s_.depth;
    }
    ~Visit() {
      // A refused visit must undo nothing: erasing the UID here would remove the mark of the outer
      // visit that still holds it and let the cycle run on.
      if (ok_) {
        --s_.depth;
        s_.inProgress.erase(uid_);
      }
    }
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    State& s_;
    std::uint64_t uid_;
    bool ok_ = false;
  };

  // UIDs of a list member ("NS.objects", "NS.keys") of a record.
  const Array* refs(const Dictionary& record, std::string_view key) const {
    const Value* v = record.find(key);
    return v ? v->asArray() : nullptr;
  }

  // Copies out the plain value a UID names, recursing through arrays and dictionaries. Only a
  // reference is accepted, so an inline value yields nothing. One undecodable part fails the whole
  // container, unlike decodeObjectArray, which skips elements.
  std::optional<Value> plain(const Value* ref) {
    const Value* obj = object(ref);
    // Charged before anything is copied and again for each reference, since plain values are not
    // cached: a 100-byte string referred to 50 times costs 50 nodes and 5000 bytes.
    if (!obj || !spend(leafBytes(*obj))) return std::nullopt;
    switch (obj->kind()) {
      case Value::Kind::Bool:
      case Value::Kind::Integer:
      case Value::Kind::Unsigned:
      case Value::Kind::Real:
      case Value::Kind::String:
      case Value::Kind::Data:
        return *obj;
      case Value::Kind::Dictionary:
        break;
      default:
        return std::nullopt;
    }
    // Only records get here, as leaves cannot recurse. The guard lasts until return, so an array
    // that contains itself finds its own UID in progress and fails.
    Visit visit(*this, ref->asUid()->value);
    if (!visit) return std::nullopt;
    const Dictionary& record = *obj->asDictionary();
    auto name = className(record);
    if (!name) return std::nullopt;

    if (isOneOf(*name, {"NSString", "NSMutableString"})) {
      const Value* s = record.find("NS.string");
      // The text sits inside the record, which was charged zero bytes above, so it is charged
      // here: a 100-byte text costs two nodes and 100 bytes in total.
      if (s && s->isString() && spend(leafBytes(*s))) return *s;
      return std::nullopt;
    }
    if (isOneOf(*name, {"NSData", "NSMutableData"})) {
      const Value* d = record.find("NS.data");
      if (d && d->isData() && spend(leafBytes(*d))) return *d;
      return std::nullopt;
    }
    if (*name == fmt::kDateClass) {
      const Value* t = record.find("NS.time");
      if (t && t->isNumber()) return Value(Date{t->doubleValue()});
      return std::nullopt;
    }
    if (*name == fmt::kNullClass) return Value();
    if (isOneOf(*name, {fmt::kArrayClass, fmt::kMutableArrayClass})) {
      const Array* elements = refs(record, "NS.objects");
      if (!elements) return std::nullopt;
      Array out;
      out.reserve(elements->size());
      for (const Value& e : *elements) {
        auto v = plain(&e);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    if (isOneOf(*name, {fmt::kDictionaryClass, fmt::kMutableDictionaryClass})) {
      const Array* keys = refs(record, "NS.keys");
      const Array* values = refs(record, "NS.objects");
      // Keys and values are parallel lists paired by index, so lists of unequal length have no
      // valid pairing.
      if (!keys || !values || keys->size() != values->size()) return std::nullopt;
      std::vector<Dictionary::Entry> out;
      out.reserve(keys->size());
      for (std::size_t i = 0; i < keys->size(); ++i) {
        auto k = plain(&(*keys)[i]);
        if (!k || !k->isString()) return std::nullopt;
        auto v = plain(&(*values)[i]);
        if (!v) return std::nullopt;
        out.emplace_back(std::move(*k->asString()), std::move(*v));
      }
      return Value(Dictionary::fromEntries(std::move(out)));
    }
    return std::nullopt;
  }

  std::shared_ptr<Archivable> custom(const Value* ref) {
    const Value* obj = object(ref);
    if (!obj || !obj->isDictionary()) return nullptr;
    std::uint64_t uid = ref->asUid()->value;
    if (auto it = decoded.find(uid); it != decoded.end()) return it->second;

    const Dictionary& record = *obj->asDictionary();
    const Dictionary* cls = classRecord(record);
    if (!cls) return nullptr;
    // The recorded class first, then its ancestors, as the platform does
    // when a class is not known by its own name.
    std::vector<std::string> candidates;
    // Candidates are tried in order: with "$classname" B and "$classes" B, A they become B, B, A,
    // and a list that allows only A picks A's factory.
    if (const Value* n = cls->find("$classname"); n && n->isString()) candidates.push_back(*n->asString());
    if (const Value* chain = cls->find("$classes")) {
      for (const Value& c : chain->arrayValue()) {
        if (c.isString()) candidates.push_back(*c.asString());
      }
    }
    const ArchiveClasses::Factory* factory = nullptr;
    std::string chosen;
    for (const auto& c : candidates) {
      if ((factory = classes->factory(c))) {
        chosen = c;
        break;
      }
    }
    if (!factory) return nullptr;

    Visit visit(*this, uid);
    // Nothing is stored here, so an object refused for depth can still be decoded later through a
    // shorter path.
    if (!visit) return nullptr;
    // The coder carries the name that matched, which may be an ancestor's. It lives in this stack
    // frame, so a factory must not keep a reference to it.
    KeyedUnarchiver coder(*this, record, chosen);
    std::shared_ptr<Archivable> result;
    try {
      result = (*factory)(coder);
    } catch (const std::exception&) {
      result = nullptr;  // a failing initialiser makes the object undecodable, not the caller's problem
    }
    // Looked up afresh, as nested calls may have grown the map meanwhile. If A refers to B and B
    // back to A, B is stored with its reference to A missing, and later references share that same
    // B. A failure is stored too, so its factory does not run again.
    decoded[uid] = result;
    return result;
  }
};

namespace {

// "$objects" and the root reference of a well-formed archive.
struct ArchiveTop {
  const Array* objects = nullptr;
  const Value* root = nullptr;
};

std::optional<ArchiveTop> topOf(const Value& plist) {
  const Value* archiver = plist.find("$archiver");
  if (!archiver || !archiver->isString() || *archiver->asString() != fmt::kArchiver) return std::nullopt;
  const Value* objects = plist.find("$objects");
  const Value* top = plist.find("$top");
  if (!objects || !objects->isArray() || !top) return std::nullopt;
  const Value* root = top->find("root");
  if (!root || !root->isUid()) return std::nullopt;
  return ArchiveTop{objects->asArray(), root};
}

std::optional<Value> readArchive(std::span<const std::uint8_t> data) {
  auto plist = plist::decode(data);
  if (!plist || !plist->isDictionary()) return std::nullopt;
  return plist;
}

}  // namespace

KeyedUnarchiver::KeyedUnarchiver(State& state, const Dictionary& record, std::string className)
    : state_(state), record_(record), className_(std::move(className)) {}

std::shared_ptr<Archivable> KeyedUnarchiver::unarchivedRoot(const Value& archivePlist,
                                                            const ArchiveClasses& classes) {
  auto top = topOf(archivePlist);
  if (!top) return nullptr;
  State state(*top->objects, classes);
  auto root = state.custom(top->root);
  // The object may have been built with some values missing once the budget ran out, so it is
  // dropped instead of being returned half filled.
  return state.exhausted ? nullptr : root;
}

std::shared_ptr<Archivable> KeyedUnarchiver::unarchivedRoot(std::span<const std::uint8_t> data,
                                                            const ArchiveClasses& classes) {
  auto plist = readArchive(data);
  return plist ? unarchivedRoot(*plist, classes) : nullptr;
}

std::optional<Value> KeyedUnarchiver::unarchivedValue(const Value& archivePlist) {
  auto top = topOf(archivePlist);
  if (!top) return std::nullopt;
  ArchiveClasses none;
  State state(*top->objects, none);
  auto root = state.plain(top->root);
  if (state.exhausted) return std::nullopt;
  return root;
}

std::optional<Value> KeyedUnarchiver::unarchivedValue(std::span<const std::uint8_t> data) {
  auto plist = readArchive(data);
  return plist ? unarchivedValue(*plist) : std::nullopt;
}

// "$class" is the record's own link to its class, so it is hidden from factories and reads as a
// missing key.
const Value* KeyedUnarchiver::entry(std::string_view key) const {
  if (key == "$class") return nullptr;
  return record_.find(key);
}

bool KeyedUnarchiver::containsValue(std::string_view key) const { return entry(key) != nullptr; }

// Reads an inline number or follows one UID to a number. Unlike decodeValue() it copies nothing
// out, so it draws on no budget. Any other kind gives nullptr, which the getters turn into false
// or zero.
const Value* KeyedUnarchiver::scalar(std::string_view key) const {
  const Value* v = entry(key);
  // A number written as an object (a UID to an inline number) reads too.
  if (v && v->isUid()) v = state_.object(v);
  return v && v->isNumeric() ? v : nullptr;
}

bool KeyedUnarchiver::decodeBool(std::string_view key) const {
  const Value* v = scalar(key);
  return v && v->boolValue();
}

std::int64_t KeyedUnarchiver::decodeInt(std::string_view key) const {
  const Value* v = scalar(key);
  return v ? v->int64Value() : 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) const {
  const Value* v = scalar(key);
  return v ? v->doubleValue() : 0.0;
}

// Takes references only: a number written inline in the record yields nothing here, though
// decodeInt() and decodeDouble() read it. A missing key reaches plain() as nullptr and yields
// nothing too.
std::optional<Value> KeyedUnarchiver::decodeValue(std::string_view key) { return state_.plain(entry(key)); }

namespace {

// The decoded plain value when it holds a T (taken out through `get`).
template <class T, class Get>
std::optional<T> typed(std::optional<Value> v, Get get) {
  if (!v) return std::nullopt;
  auto* p = ((*v).*get)();
  if (!p) return std::nullopt;
  return std::move(*p);
}

}  // namespace

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
  return typed<std::string>(decodeValue(key), static_cast<std::string* (Value::*)()>(&Value::asString));
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) {
  return typed<Date>(decodeValue(key), &Value::asDate);
}

std::optional<Data> KeyedUnarchiver::decodeData(std::string_view key) {
  return typed<Data>(decodeValue(key), static_cast<Data* (Value::*)()>(&Value::asData));
}

std::optional<Array> KeyedUnarchiver::decodeArray(std::string_view key) {
  return typed<Array>(decodeValue(key), static_cast<Array* (Value::*)()>(&Value::asArray));
}

std::optional<Dictionary> KeyedUnarchiver::decodeDictionary(std::string_view key) {
  return typed<Dictionary>(decodeValue(key), static_cast<Dictionary* (Value::*)()>(&Value::asDictionary));
}

std::shared_ptr<Archivable> KeyedUnarchiver::decodeObject(std::string_view key) {
  return state_.custom(entry(key));
}

// The array itself needs no guard or charge: a cycle back to it has to pass through a custom
// object, and custom() guards that.
std::optional<std::vector<std::shared_ptr<Archivable>>> KeyedUnarchiver::decodeObjectArray(
    std::string_view key) {
  const Value* ref = entry(key);
  const Value* obj = state_.object(ref);
  if (!obj || !obj->isDictionary()) return std::nullopt;
  auto name = state_.className(*obj->asDictionary());
  if (!name || !isOneOf(*name, {fmt::kArrayClass, fmt::kMutableArrayClass})) return std::nullopt;
  const Array* elements = state_.refs(*obj->asDictionary(), "NS.objects");
  if (!elements) return std::nullopt;
  std::vector<std::shared_ptr<Archivable>> out;
  for (const Value& e : *elements) {
    // Undecodable elements are dropped and the rest close up: with references 4, 0 and 5, where 0
    // is nil, objects 4 and 5 end at indexes 0 and 1.
    if (auto o = state_.custom(&e)) out.push_back(std::move(o));
  }
  return out;
}

}  // namespace platform
