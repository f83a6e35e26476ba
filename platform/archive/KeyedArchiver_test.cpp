/*
 * Checks the keyed-archive writer and reader against each other and against hand-built archives.
 * Small custom types encode themselves through one coder and are rebuilt by static initialisers
 * that the reader reaches through an allow list of class names. The writer tests follow UIDs
 * through the "$objects" table with shared lookup helpers, while the reader tests either
 * round-trip real archives or place records at chosen table positions to produce wrong types,
 * cycles, deep nesting and runaway sharing. In the hand-built tables a UID is simply a position,
 * so inserting or moving an entry means renumbering the references to it.
 */
#include "platform/archive/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "platform/archive/KeyedUnarchiver.h"
#include "platform/plist/Plist.h"

namespace platform {
namespace {

// One string under one key, so an archive of it is small enough to be compared entry by entry. It
// does not override the class chain; the layout test shows that the inherited one is the class
// name followed by "NSObject".
struct Item : Archivable {
  std::string path;
  explicit Item(std::string p = {}) : path(std::move(p)) {}
  std::string archiveClassName() const override { return "TestItem"; }
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject("path", Value(path)); }
  static std::shared_ptr<Item> initWithCoder(KeyedUnarchiver& coder) {
    auto item = std::make_shared<Item>();
    // A missing or non-string "path" leaves the path empty instead of failing the whole object.
    item->path = coder.decodeString("path").value_or("");
    return item;
  }
};

// A subclass the decoder may not know; its chain names Item.
struct SpecialItem : Item {
  using Item::Item;
  std::string archiveClassName() const override { return "SpecialItem"; }
  // The order is nearest class first. A reader without "SpecialItem" in its allow list goes on to
  // "TestItem" and uses that initialiser, so the ancestor's name here must match the one Item
  // registers under.
  std::vector<std::string> archiveClassChain() const override {
    return {"SpecialItem", "TestItem", "NSObject"};
  }
};

// Derives from Archivable directly and not from Item, so a decoded one fails a cast to Item. Its
// initialiser ignores the coder, which means that "n" is written but not read back.
struct Other : Archivable {
  std::string archiveClassName() const override { return "TestOther"; }
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeInt("n", 1); }
  static std::shared_ptr<Other> initWithCoder(KeyedUnarchiver&) { return std::make_shared<Other>(); }
};

// Has a field for each kind of coder call the tests exercise. The order of the calls in
// encodeWithCoder becomes the key order of the record, which one test compares literally, so a
// field added here must be added to that list too.
struct Root : Archivable {
  std::string name;
  std::uint64_t group = 0;
  bool enabled = false;
  double ratio = 0;
  std::optional<Date> when;
  std::optional<Data> blob;
  std::optional<Dictionary> options;
  std::vector<std::shared_ptr<Item>> items;
  std::shared_ptr<Item> favourite;
  std::shared_ptr<Archivable> extra;  // encoded as given, decoded only when allowed

  std::string archiveClassName() const override { return "TestRoot"; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeObject("name", Value(name));
    // The coder takes signed integers, so the value is cast on the way in and cast back in
    // initWithCoder. The two casts cancel out, even for values above the signed maximum.
    coder.encodeInt("group", static_cast<std::int64_t>(group));
    coder.encodeBool("enabled", enabled);
    coder.encodeDouble("ratio", ratio);
    // An empty optional becomes a null Value, which is written as UID 0. The key is therefore
    // present in the record whether or not there is a date; the same holds for "blob" and
    // "options".
    coder.encodeObject("when", when ? Value(*when) : Value());
    coder.encodeObject("blob", blob ? Value(*blob) : Value());
    coder.encodeObject("options", options ? Value(*options) : Value(), Mutability::Mutable);
    // Goes through the shared_ptr template, which collects raw pointers first. Null entries are
    // skipped, so a list containing them would come back shorter.
    coder.encodeArray("items", items, Mutability::Mutable);
    // The raw pointer carries both meanings needed here: null encodes nil, and an address already
    // seen in "items" yields the UID given out there instead of a second record.
    coder.encodeObject("favourite", favourite.get());
    coder.encodeObject("extra", extra.get());
  }
  static std::shared_ptr<Root> initWithCoder(KeyedUnarchiver& coder) {
    auto r = std::make_shared<Root>();
    r->name = coder.decodeString("name").value_or("");
    r->group = static_cast<std::uint64_t>(coder.decodeInt("group"));
    r->enabled = coder.decodeBool("enabled");
    r->ratio = coder.decodeDouble("ratio");
    r->when = coder.decodeDate("when");
    r->blob = coder.decodeData("blob");
    r->options = coder.decodeDictionary("options");
    r->items = coder.decodeArrayOf<Item>("items").value_or(std::vector<std::shared_ptr<Item>>{});
    r->favourite = coder.decodeObject<Item>("favourite");
    // Asks for no particular class, so whatever class the allow list admits is accepted, unlike
    // "favourite", which must turn out to be an Item.
    r->extra = coder.decodeObject("extra");
    return r;
  }
};

// Maps archived class names to initialisers. SpecialItem is not listed, and the ancestor test
// depends on that: registering it would let the reader stop at the first name of the chain.
ArchiveClasses allClasses() {
  ArchiveClasses c;
  c.allow<Root>("TestRoot").allow<Item>("TestItem").allow<Other>("TestOther");
  return c;
}

Value archiveOf(const Archivable& root) { return KeyedArchiver::archivedPlist(root); }

// Needs an archive that has "$objects", since the lookup is dereferenced unchecked. The result
// refers into the archive, which must outlive it.
const Array& objectsOf(const Value& archive) { return archive.find("$objects")->arrayValue(); }

// The object a UID member of a record names.
const Value& deref(const Value& archive, const Value* uid) {
  // Gives the failure path something to return by reference, so a bad UID shows up as a null value
  // in the caller's expectation.
  static const Value none;
  // The tests run in this order because each makes the next one valid: pointer, then kind, then
  // range. With four objects, UIDs 0 to 3 resolve and 4 gives the null value; UID 0 resolves to
  // the text "$null".
  if (!uid || !uid->isUid() || uid->asUid()->value >= objectsOf(archive).size()) return none;
  return objectsOf(archive)[uid->asUid()->value];
}

TEST(KeyedArchiver, WritesThePlatformArchiveLayout) {
  Item item("/tmp");
  Value archive = archiveOf(item);
  EXPECT_EQ(archive.dictionaryValue().keys(),
            (std::vector<std::string>{"$version", "$archiver", "$top", "$objects"}));
  EXPECT_EQ(*archive.find("$version"), Value(100000));
  // Checked apart from the value so that the stored kind is pinned as well as the number.
  EXPECT_EQ(archive.find("$version")->kind(), Value::Kind::Integer);
  EXPECT_EQ(*archive.find("$archiver"), Value("NSKeyedArchiver"));
  EXPECT_EQ(*archive.find("$top"), Value(Dictionary{{"root", Uid{1}}}));
  // Shows the numbering order. The item takes slot 1 before its members are encoded, its path then
  // takes slot 2, and the class record comes last in slot 3, just as "$class" is the last key of
  // the record.
  const Value expectedObjects = Array{
      "$null",
      Dictionary{{"path", Uid{2}}, {"$class", Uid{3}}},
      "/tmp",
      Dictionary{{"$classes", Array{"TestItem", "NSObject"}}, {"$classname", "TestItem"}},
  };
  EXPECT_EQ(*archive.find("$objects"), expectedObjects);

  // The bytes are a binary property list holding the same structure.
  auto data = KeyedArchiver::archivedData(item);
  ASSERT_TRUE(data);
  plist::Format format{};
  // These bytes come from a second archiving of the same item, so the comparison below also
  // requires both entry points to number their objects alike.
  auto decoded = plist::decode(std::span<const std::uint8_t>(*data), &format);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(format, plist::Format::Binary);
  EXPECT_EQ(*decoded, archive);
}

TEST(KeyedArchiver, RecordsPlainClassesAndSharesClassRecordsAndObjects) {
  auto shared = std::make_shared<Item>("/shared");
  Root root;
  root.name = "n";
  root.when = Date{10.5};
  // The value "n" inside "nested" repeats the root's name for the string-sharing count below, and
  // the null in "list" is there to be recorded as an NSNull object instead of UID 0.
  root.options = Dictionary{{"flag", true}, {"nested", Dictionary{{"k", "n"}}}, {"list", Array{1, Value()}}};
  root.items = {shared, std::make_shared<Item>("/other"), shared};
  root.favourite = shared;
  Value archive = archiveOf(root);
  const Value& top = deref(archive, archive.find("$top")->find("root"));

  // Follows the record's "$class" UID to its class record. It is meant for records only: a plain
  // string or number has no "$class" and no name to read.
  auto classOf = [&](const Value& record) {
    return deref(archive, record.find("$class")).find("$classname")->stringValue();
  };
  auto chainOf = [&](const Value& record) { return *deref(archive, record.find("$class")).find("$classes"); };
  EXPECT_EQ(classOf(top), "TestRoot");
  EXPECT_EQ(top.dictionaryValue().keys(),
            (std::vector<std::string>{"name", "group", "enabled", "ratio", "when", "blob", "options", "items",
                                      "favourite", "extra", "$class"}));
  // Scalars inline in the record; nil objects as UID 0.
  EXPECT_EQ(top.find("group")->kind(), Value::Kind::Integer);
  EXPECT_EQ(top.find("enabled")->kind(), Value::Kind::Bool);
  EXPECT_EQ(top.find("ratio")->kind(), Value::Kind::Real);
  EXPECT_EQ(*top.find("blob"), Value(Uid{0}));
  EXPECT_EQ(*top.find("extra"), Value(Uid{0}));

  const Value& when = deref(archive, top.find("when"));
  EXPECT_EQ(classOf(when), "NSDate");
  EXPECT_EQ(*when.find("NS.time"), Value(10.5));

  const Value& options = deref(archive, top.find("options"));
  EXPECT_EQ(classOf(options), "NSMutableDictionary");
  EXPECT_EQ(chainOf(options), Value(Array{"NSMutableDictionary", "NSDictionary", "NSObject"}));
  // The key and object lists run in parallel, in insertion order: 0 is "flag", 1 is "nested" and 2
  // is "list". The size is asserted first because the following lines index into them.
  ASSERT_EQ(options.find("NS.keys")->count(), 3u);
  EXPECT_EQ(deref(archive, &options.find("NS.keys")->arrayValue()[0]), Value("flag"));
  EXPECT_EQ(classOf(deref(archive, &options.find("NS.objects")->arrayValue()[1])), "NSDictionary")
      << "only the outermost container is recorded mutable";
  const Value& list = deref(archive, &options.find("NS.objects")->arrayValue()[2]);
  EXPECT_EQ(classOf(list), "NSArray");
  EXPECT_EQ(classOf(deref(archive, &list.find("NS.objects")->arrayValue()[1])), "NSNull");

  const Value& items = deref(archive, top.find("items"));
  EXPECT_EQ(classOf(items), "NSMutableArray");
  EXPECT_EQ(chainOf(items), Value(Array{"NSMutableArray", "NSArray", "NSObject"}));
  const Array& refs = items.find("NS.objects")->arrayValue();
  ASSERT_EQ(refs.size(), 3u);
  // Comparing UIDs is enough to prove sharing, since equal UIDs name the same table slot. The
  // expectation on "favourite" extends this from one array to a different key of the record.
  EXPECT_EQ(refs[0], refs[2]) << "the same object is stored once";
  EXPECT_NE(refs[0], refs[1]);
  EXPECT_EQ(*top.find("favourite"), refs[0]);

  // One class record per class; equal strings stored once ("n" is a name and a value).
  int itemClassRecords = 0, nStrings = 0;
  // Goes through the whole table, including strings and numbers. It relies on find answering null
  // for values that are not dictionaries.
  for (const Value& o : objectsOf(archive)) {
    if (const Value* n = o.find("$classname"); n && *n == Value("TestItem")) ++itemClassRecords;
    if (o == Value("n")) ++nStrings;
  }
  EXPECT_EQ(itemClassRecords, 1);
  EXPECT_EQ(nStrings, 1);
}

// An encoder may archive another object meanwhile (into data of its own),
// and a key encoded again keeps its place and takes the new value.
struct Nesting : Archivable {
  // A member, not a local of encodeWithCoder, so its address stays its own until the archive is
  // finished. The coder recognises objects by address, and its overload for temporaries is
  // deleted.
  Item item{"/outer"};
  std::string archiveClassName() const override { return "TestNesting"; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeInt("a", 1);
    // A temporary is fine here because the inner archive is complete before the expression ends.
    // That archive has its own "$objects" table, and the outer one sees nothing but a data value.
    coder.encodeObject("inner", Value(*KeyedArchiver::archivedData(Item("/inner"))));
    coder.encodeObject("item", item);
    coder.encodeInt("a", 3);
  }
};

TEST(KeyedArchiver, AnEncoderMayArchiveMeanwhileAndSetAKeyAgain) {
  Value archive = archiveOf(Nesting());
  const Value& top = deref(archive, archive.find("$top")->find("root"));
  // "a" was encoded first and last, yet appears once, in its first position. Its value is the
  // later 3, not 1.
  EXPECT_EQ(top.dictionaryValue().keys(), (std::vector<std::string>{"a", "inner", "item", "$class"}));
  EXPECT_EQ(*top.find("a"), Value(3));
  const Value& inner = deref(archive, top.find("inner"));
  ASSERT_TRUE(inner.isData());
  // The embedded bytes are a complete archive, so they are read by a separate call, with UIDs
  // counted in their own table.
  auto innerItem = KeyedUnarchiver::unarchivedObject<Item>(*inner.asData(), allClasses());
  ASSERT_TRUE(innerItem);
  EXPECT_EQ(innerItem->path, "/inner");
  EXPECT_EQ(deref(archive, deref(archive, top.find("item")).find("path")), Value("/outer"));
}

TEST(KeyedUnarchiver, RoundTripsAnObjectGraph) {
  auto shared = std::make_shared<Item>("/shared");
  Root root;
  root.name = "Scan \xE2\x80\x93 \xC3\xA9t\xC3\xA9";
  // This is 2^40 - 1, which does not fit in 32 bits, so a narrowing anywhere along the path would
  // change it.
  root.group = 0xFFFFFFFFFFull;
  root.enabled = true;
  root.ratio = 0.25;
  root.when = Date{-12.5};
  root.blob = Data{0, 1, 2};
  root.options =
      Dictionary{{"scanOptionArchive", true}, {"empty", Dictionary{}}, {"list", Array{1, "two", 3.5}}};
  root.items = {shared, std::make_shared<Item>("/other"), shared};
  root.favourite = shared;
  auto data = KeyedArchiver::archivedData(root);
  ASSERT_TRUE(data);

  auto back = KeyedUnarchiver::unarchivedObject<Root>(*data, allClasses());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, root.name);
  EXPECT_EQ(back->group, root.group);
  EXPECT_TRUE(back->enabled);
  EXPECT_EQ(back->ratio, 0.25);
  EXPECT_EQ(back->when, root.when);
  EXPECT_EQ(back->blob, root.blob);
  ASSERT_TRUE(back->options);
  EXPECT_EQ(Value(*back->options), Value(*root.options));
  // Key order is compared separately, so the check does not depend on whether dictionary equality
  // takes order into account.
  EXPECT_EQ(back->options->keys(), root.options->keys());
  ASSERT_EQ(back->items.size(), 3u);
  EXPECT_EQ(back->items[0]->path, "/shared");
  EXPECT_EQ(back->items[1]->path, "/other");
  // Compares pointers, not paths: two separately decoded items with the same path would fail here.
  EXPECT_EQ(back->items[0], back->items[2]) << "an object referenced twice is decoded once";
  EXPECT_EQ(back->favourite, back->items[0]);
  EXPECT_EQ(back->extra, nullptr);
}

TEST(KeyedUnarchiver, MissingUnknownAndWronglyTypedKeysDecodeAsMissing) {
  // A record with an unknown key, a string where a number is expected and a
  // number where an object is expected; every other key is missing.
  Value archive = Dictionary{
      {"$version", 100000},
      {"$archiver", "NSKeyedArchiver"},
      {"$top", Dictionary{{"root", Uid{1}}}},
      {"$objects",
       Array{"$null",
             Dictionary{{"unknown", Uid{2}},
                        {"group", Uid{2}},
                        {"enabled", "YES"},
                        {"name", 5},
                        {"when", Uid{2}},
                        {"items", Uid{2}},
                        {"$class", Uid{3}}},
             "text", Dictionary{{"$classes", Array{"TestRoot", "NSObject"}}, {"$classname", "TestRoot"}}}},
  };
  // The root comes back as the base type, so the cast also checks that the Root initialiser was
  // the one chosen.
  auto back = std::dynamic_pointer_cast<Root>(KeyedUnarchiver::unarchivedRoot(archive, allClasses()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "") << "an inline number is no string object";
  // UID 2 names the string "text", so the group falls back to 0. A UID that names a number does
  // read as a scalar, as NumbersStoredAsObjectsReadAsScalars checks.
  EXPECT_EQ(back->group, 0u) << "a reference is no integer";
  EXPECT_FALSE(back->enabled) << "a string is no boolean";
  EXPECT_FALSE(back->when) << "a string is no date";
  EXPECT_TRUE(back->items.empty()) << "a string is no array";
  EXPECT_FALSE(back->options);
  EXPECT_FALSE(back->blob);
  EXPECT_EQ(back->ratio, 0.0);
  EXPECT_EQ(back->favourite, nullptr);
}

TEST(KeyedUnarchiver, ClassesOutsideTheAllowListOrOfTheWrongClassDecodeAsMissing) {
  Root root;
  root.favourite = std::make_shared<Item>("/fav");
  root.extra = std::make_shared<Other>();
  root.items = {std::make_shared<Item>("/a")};
  auto data = *KeyedArchiver::archivedData(root);

  // Root allowed, Item and Other not.
  ArchiveClasses onlyRoot;
  onlyRoot.allow<Root>("TestRoot");
  auto back = KeyedUnarchiver::unarchivedObject<Root>(data, onlyRoot);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->favourite, nullptr);
  EXPECT_EQ(back->extra, nullptr);
  EXPECT_TRUE(back->items.empty());

  // Everything allowed: "extra" holds an Other, which a caller asking for an Item does not get.
  back = KeyedUnarchiver::unarchivedObject<Root>(data, allClasses());
  ASSERT_TRUE(back);
  EXPECT_NE(std::dynamic_pointer_cast<Other>(back->extra), nullptr);
  // Both classes are allowed in this call, so the null comes from the requested type: the archived
  // root is a Root, not an Item.
  EXPECT_EQ(KeyedUnarchiver::unarchivedObject<Item>(data, allClasses()), nullptr) << "root of another class";
  EXPECT_EQ(KeyedUnarchiver::unarchivedRoot(data, ArchiveClasses{}), nullptr);
  EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(data)) << "a custom root is no plain value";
}

TEST(KeyedUnarchiver, UnknownSubclassDecodesAsTheNearestAllowedAncestor) {
  SpecialItem special("/special");
  auto data = *KeyedArchiver::archivedData(special);
  // The archive names "SpecialItem" first, which allClasses does not know, so the second name of
  // its chain selects the Item initialiser.
  auto back = KeyedUnarchiver::unarchivedObject<Item>(data, allClasses());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, "/special");
}

TEST(KeyedUnarchiver, PlainRootValuesRoundTrip) {
  // The array starting with the text "$null" is the subtle case. Slot 0 of every table holds that
  // same text as the nil marker, so if string sharing handed out UID 0 for it, the text would come
  // back as nil. The null next to it must survive as a null element.
  const Value values[] = {
      Value("root string"),
      Value(42),
      Value(true),
      Value(Data{7}),
      Value(Date{3}),
      Value(Array{}),
      Value(Array{"$null", Value(), Array{1}}),
      Value(Dictionary{{"a", Dictionary{{"b", Array{Date{1}}}}}, {"c", 2.5}}),
  };
  for (const Value& v : values) {
    auto data = KeyedArchiver::archivedData(v);
    ASSERT_TRUE(data) << v;
    auto back = KeyedUnarchiver::unarchivedValue(*data);
    ASSERT_TRUE(back) << v;
    EXPECT_EQ(*back, v);
  }
  // A nil root.
  auto nilRoot = KeyedArchiver::archivedPlist(Value());
  EXPECT_EQ(*nilRoot.find("$top"), Value(Dictionary{{"root", Uid{0}}}));
  // A nil root reads as nothing, so a caller cannot tell it from an archive that failed to decode.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(nilRoot));
}

// Large containers, their equal texts stored once: 200k records sharing
// 5,000 names, and a dictionary of 200k keys whose values repeat its keys.
TEST(KeyedUnarchiver, LargeContainersRoundTripWithEqualTextsStoredOnce) {
  constexpr int kEntries = 200000, kNames = 5000;
  Array records;
  std::vector<Dictionary::Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    records.emplace_back(Dictionary{{"name", "item " + std::to_string(i % kNames)}, {"size", i}});
    // Each value is the key of the following entry, and the last one wraps round to "key 0". The
    // values thus add no new text to the table.
    entries.emplace_back("key " + std::to_string(i), "key " + std::to_string((i + 1) % kEntries));
  }
  struct Case {
    const char* what;
    Value value;
    std::size_t mostObjects;  // besides "$null", the class records and the container's own
  };
  // The bound for the records is one record and one size for each entry, the 5,000 names and the
  // two key texts "name" and "size": 400,000 + 5,000 + 2. For the dictionary it is the 200,000 key
  // texts alone. The 8 added at the check leaves room for the fixed entries.
  const Case cases[] = {
      {"records", Value(std::move(records)), std::size_t(kEntries) * 2 + kNames + 2},
      {"dictionary", Value(Dictionary::fromEntries(std::move(entries))), std::size_t(kEntries)},
  };
  for (const Case& c : cases) {
    const Value plist = KeyedArchiver::archivedPlist(c.value);
    EXPECT_LE(plist.find("$objects")->count(), c.mostObjects + 8) << c.what;
    auto data = KeyedArchiver::archivedData(c.value);
    ASSERT_TRUE(data) << c.what;
    auto back = KeyedUnarchiver::unarchivedValue(*data);
    ASSERT_TRUE(back) << c.what;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both containers in full on
    // failure.
    EXPECT_TRUE(*back == c.value) << c.what;
  }
}

TEST(KeyedUnarchiver, ValuesKeepTheirWholeRangeThroughAnArchive) {
  // 2^63 is one more than the signed maximum, and read as signed it would equal the first element;
  // the unsigned maximum would become -1. The string is built with an explicit length so that the
  // zero byte in the middle is part of it.
  const Value extremes = Array{std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(),
                               std::uint64_t(1) << 63,
                               std::numeric_limits<std::uint64_t>::max(),
                               Date{-63113904000.0},
                               Date{-0.5},
                               Date{252423993599.0},
                               std::string("a\0b", 3)};
  // Asking for the mutable class changes the class record, not the value: the result must still
  // equal the original array.
  auto data = KeyedArchiver::archivedData(extremes, Mutability::Mutable);
  ASSERT_TRUE(data);
  auto back = KeyedUnarchiver::unarchivedValue(*data);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, extremes);
  EXPECT_EQ(back->arrayValue().at(3).kind(), Value::Kind::Unsigned) << "never read back negative";
  EXPECT_EQ(back->arrayValue().at(2).kind(), Value::Kind::Unsigned);
}

TEST(KeyedUnarchiver, ReadsThePlatformsOwnRecords) {
  // Mutable strings and data are records on the platform; dictionaries may hold their keys in any order.
  Value archive = Dictionary{
      {"$archiver", "NSKeyedArchiver"},
      {"$version", 100000},
      {"$top", Dictionary{{"root", Uid{1}}}},
      {"$objects",
       Array{"$null",
             Dictionary{{"NS.keys", Array{Uid{2}, Uid{3}, Uid{4}}},
                        {"NS.objects", Array{Uid{5}, Uid{7}, Uid{9}}},
                        {"$class", Uid{11}}},
             "name", "blob", "when", Dictionary{{"NS.string", "mutable text"}, {"$class", Uid{6}}},
             Dictionary{{"$classname", "NSMutableString"},
                        {"$classes", Array{"NSMutableString", "NSString", "NSObject"}}},
             Dictionary{{"NS.data", Data{1, 2}}, {"$class", Uid{8}}},
             Dictionary{{"$classname", "NSMutableData"},
                        {"$classes", Array{"NSMutableData", "NSData", "NSObject"}}},
             Dictionary{{"NS.time", 100.0}, {"$class", Uid{10}}},
             Dictionary{{"$classname", "NSDate"}, {"$classes", Array{"NSDate", "NSObject"}}},
             Dictionary{{"$classname", "NSDictionary"}, {"$classes", Array{"NSDictionary", "NSObject"}}}}},
  };
  // Slot 1 is the root. Its keys are slots 2 to 4 and its objects slots 5, 7 and 9, each followed
  // by its own class record; slot 11 is the class of the root. "NS.string" and "NS.data" records
  // must come back as an ordinary string and ordinary data.
  auto v = KeyedUnarchiver::unarchivedValue(archive);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value(Dictionary{{"name", "mutable text"}, {"blob", Data{1, 2}}, {"when", Date{100}}}));
}

// The root defaults to UID 1 because slot 0 belongs to "$null". Callers put that marker first
// themselves, and a test may pass another root, even one that is no UID.
Value archiveWithObjects(Array objects, Value root = Uid{1}) {
  return Dictionary{{"$version", 100000},
                    {"$archiver", "NSKeyedArchiver"},
                    {"$top", Dictionary{{"root", std::move(root)}}},
                    {"$objects", std::move(objects)}};
}

// Class records for the hand-built tables. They contain no UIDs, so they can be put in any slot,
// as long as the "$class" members point there.
const Value kRootClass = Dictionary{{"$classes", Array{"TestRoot", "NSObject"}}, {"$classname", "TestRoot"}};
const Value kArrayClass = Dictionary{{"$classes", Array{"NSArray", "NSObject"}}, {"$classname", "NSArray"}};
const Value kDictClass =
    Dictionary{{"$classes", Array{"NSDictionary", "NSObject"}}, {"$classname", "NSDictionary"}};

TEST(KeyedUnarchiver, NumbersStoredAsObjectsReadAsScalars) {
  Value archive = archiveWithObjects(Array{
      "$null",
      Dictionary{
          {"group", Uid{3}}, {"enabled", Uid{4}}, {"ratio", Uid{5}}, {"name", Uid{3}}, {"$class", Uid{2}}},
      kRootClass, 12, true, 0.5});
  // Slots 3, 4 and 5 hold 12, true and 0.5. "name" also points at slot 3, so the same object must
  // be accepted as an integer and refused as a string.
  auto back = std::dynamic_pointer_cast<Root>(KeyedUnarchiver::unarchivedRoot(archive, allClasses()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->group, 12u);
  EXPECT_TRUE(back->enabled);
  EXPECT_EQ(back->ratio, 0.5);
  EXPECT_EQ(back->name, "") << "a number is still no string";
}

TEST(KeyedUnarchiver, MalformedStructuresAnswerNothingOrMissing) {
  struct Case {
    const char* what;
    Value archive;
  };
  // Each of these must yield nothing from both entry points, because no usable root can be found.
  // In the last case the root is its own class record, and the "$classname" found there is a UID,
  // not a string.
  const Case undecodable[] = {
      {"not a dictionary", Array{}},
      {"wrong archiver", Dictionary{{"$archiver", "Other"},
                                    {"$top", Dictionary{{"root", Uid{1}}}},
                                    {"$objects", Array{"$null", "x"}}}},
      {"no $objects", Dictionary{{"$archiver", "NSKeyedArchiver"}, {"$top", Dictionary{{"root", Uid{1}}}}}},
      {"$objects not an array",
       archiveWithObjects(Array{}).dictionaryValue().find("$objects")
           ? Value(Dictionary{
                 {"$archiver", "NSKeyedArchiver"}, {"$top", Dictionary{{"root", Uid{1}}}}, {"$objects", "x"}})
           : Value()},
      {"root not a UID", archiveWithObjects(Array{"$null", "x"}, Value(1))},
      {"root out of range", archiveWithObjects(Array{"$null"}, Uid{5})},
      {"root is $null", archiveWithObjects(Array{"$null"}, Uid{0})},
      {"class UID out of range", archiveWithObjects(Array{"$null", Dictionary{{"$class", Uid{99}}}})},
      {"class record not a dictionary",
       archiveWithObjects(Array{"$null", Dictionary{{"$class", Uid{2}}}, "TestRoot"})},
      {"class name not a string",
       archiveWithObjects(Array{"$null", Dictionary{{"$class", Uid{2}}}, Dictionary{{"$classname", 5}}})},
      {"self-referencing class record",
       archiveWithObjects(Array{"$null", Dictionary{{"$class", Uid{1}}, {"$classname", Uid{1}}}})},
  };
  for (const auto& c : undecodable) {
    EXPECT_EQ(KeyedUnarchiver::unarchivedRoot(c.archive, allClasses()), nullptr) << c.what;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(c.archive)) << c.what;
  }

  // Here the root and its class are mostly readable and the fault lies in the contents. One bad
  // element makes the whole plain value undecodable; it is not dropped or replaced, unlike a bad
  // field of a custom object.
  const Case badPlain[] = {
      {"array element out of range",
       archiveWithObjects(
           Array{"$null", Dictionary{{"NS.objects", Array{Uid{9}}}, {"$class", Uid{2}}}, kArrayClass})},
      {"array element not a UID",
       archiveWithObjects(
           Array{"$null", Dictionary{{"NS.objects", Array{1}}, {"$class", Uid{2}}}, kArrayClass})},
      {"array holding itself",
       archiveWithObjects(
           Array{"$null", Dictionary{{"NS.objects", Array{Uid{1}}}, {"$class", Uid{2}}}, kArrayClass})},
      {"keys and objects of different length",
       archiveWithObjects(
           Array{"$null", Dictionary{{"NS.keys", Array{Uid{3}}}, {"NS.objects", Array{}}, {"$class", Uid{2}}},
                 kDictClass, "k"})},
      {"non-text key",
       archiveWithObjects(Array{
           "$null", Dictionary{{"NS.keys", Array{Uid{3}}}, {"NS.objects", Array{Uid{3}}}, {"$class", Uid{2}}},
           kDictClass, 5})},
      {"inline dictionary without class", archiveWithObjects(Array{"$null", Dictionary{{"a", 1}}})},
      {"inline UID object", archiveWithObjects(Array{"$null", Uid{1}})},
  };
  for (const auto& c : badPlain) {
    EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(c.archive)) << c.what;
  }
}

TEST(KeyedUnarchiver, CyclesBetweenCustomObjectsEndAtTheObjectThatClosesThem) {
  // Root's "favourite" is the root itself; its "items" is an array holding the root.
  Value archive = archiveWithObjects(Array{
      "$null",
      Dictionary{
          {"favourite", Uid{1}}, {"extra", Uid{1}}, {"items", Uid{3}}, {"name", Uid{4}}, {"$class", Uid{2}}},
      kRootClass,
      Dictionary{{"NS.objects", Array{Uid{1}, Uid{1}}}, {"$class", Uid{5}}},
      "looped",
      kArrayClass,
  });
  // Slot 1 is still being decoded when its own fields refer to it, so those references count as
  // missing. Both elements of the array in slot 3 drop out the same way, leaving "items" empty,
  // while "name" from slot 4 is kept.
  auto back = std::dynamic_pointer_cast<Root>(KeyedUnarchiver::unarchivedRoot(archive, allClasses()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "looped");
  EXPECT_EQ(back->favourite, nullptr);
  EXPECT_EQ(back->extra, nullptr);
  EXPECT_TRUE(back->items.empty());
}

TEST(KeyedUnarchiver, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // 100000 arrays each holding the next.
  Array objects{"$null", kArrayClass};
  const std::uint64_t depth = 100000;
  for (std::uint64_t i = 0; i < depth; ++i) {
    Array next;
    // Two entries come before the arrays, so array i sits in slot i + 2 and its successor in slot
    // i + 3. The last array stays empty, which makes this a finite chain without a cycle: depth
    // alone must cause the refusal.
    if (i + 1 < depth) next.push_back(Uid{i + 3});
    objects.push_back(Dictionary{{"NS.objects", std::move(next)}, {"$class", Uid{1}}});
  }
  EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(archiveWithObjects(std::move(objects), Uid{2})));
}

// The archiver writes no deeper than the unarchiver reads: a value one level
// deeper is refused, not written unreadable. Every array and the date at the
// bottom is a record of its own.
TEST(KeyedArchiver, RecordsNestedDeeperThanTheUnarchiverReadsAreRefused) {
  // The date counts as a level too. 255 arrays plus the date make 256 nested records, the deepest
  // allowed; 256 arrays plus the date make 257.
  for (const auto& [levels, readable] : {std::pair{255, true}, std::pair{256, false}}) {
    Value v(Date{1});
    for (int i = 0; i < levels; ++i) {
      Array outer;
      // Moves the value built so far into a new outer array. The next line assigns v again before
      // anything reads it.
      outer.push_back(std::move(v));
      v = Value(std::move(outer));
    }
    const auto data = KeyedArchiver::archivedData(v);
    ASSERT_EQ(data.has_value(), readable) << levels;
    if (!data) continue;
    const auto back = KeyedUnarchiver::unarchivedValue(*data);
    ASSERT_TRUE(back) << levels;
    EXPECT_EQ(*back, v);
  }
}

// Plain values are copied once per reference: shared references may not
// expand a small archive beyond bounds, while ordinary sharing still decodes.
TEST(KeyedUnarchiver, SharedReferencesThatExpandWithoutBoundAreRefused) {
  // Array k holds array k+1 twice: 2^60 elements from 60 small records.
  Array doubling{"$null", kArrayClass};
  for (std::uint64_t i = 0; i < 60; ++i) {
    Array next;
    // Both references name the same slot, so this is sharing and not a cycle. No array contains
    // itself, and a check for cycles alone would let it through.
    if (i + 1 < 60) next = Array{Uid{i + 3}, Uid{i + 3}};
    doubling.push_back(Dictionary{{"NS.objects", std::move(next)}, {"$class", Uid{1}}});
  }
  // One array referring 1024 times to one string.
  auto repeated = [](std::size_t times, std::size_t length) {
    // The parentheses select the fill form: that many copies of one reference to slot 3.
    Array refs(times, Value(Uid{3}));
    return archiveWithObjects(Array{"$null", Dictionary{{"NS.objects", std::move(refs)}, {"$class", Uid{2}}},
                                    kArrayClass, std::string(length, 'x')});
  };
  struct Case {
    const char* what;
    Value archive;
    bool decodes;
  };
  // The two string cases have the same number of references and differ in expanded size: 1024
  // times 2^18 characters is 2^28, against 16,384 for the short string. What is limited is
  // therefore the copied volume, not the reference count.
  const Case cases[] = {
      {"doubling arrays", archiveWithObjects(std::move(doubling), Uid{2}), false},
      {"a large string referenced a thousand times", repeated(1024, 1 << 18), false},
      {"a short string referenced a thousand times", repeated(1024, 16), true},
  };
  for (const auto& c : cases) {
    auto v = KeyedUnarchiver::unarchivedValue(c.archive);
    EXPECT_EQ(v.has_value(), c.decodes) << c.what;
    if (v) {
      EXPECT_EQ(v->count(), 1024u) << c.what;
    }
    // Runs the same case through the byte entry point, so the limit must hold for an archive read
    // from binary as well as for one passed as a value.
    auto bytes = plist::encode(c.archive, plist::Format::Binary);
    ASSERT_TRUE(bytes) << c.what;
    EXPECT_EQ(KeyedUnarchiver::unarchivedValue(*bytes).has_value(), c.decodes) << c.what << " (from bytes)";
  }

  // A custom root whose value expands is undecodable as a whole.
  Array objects{"$null", Dictionary{{"options", Uid{3}}, {"$class", Uid{2}}}, kRootClass};
  // The arrays fill slots 3 to 62, so their class record belongs in slot 63. It is appended after
  // the loop for that reason, and a change to the number of arrays must be made in both places.
  const std::uint64_t arrayClass = 3 + 60;
  for (std::uint64_t i = 0; i < 60; ++i) {
    Array next;
    if (i + 1 < 60) next = Array{Uid{i + 4}, Uid{i + 4}};
    objects.push_back(Dictionary{{"NS.objects", std::move(next)}, {"$class", Uid{arrayClass}}});
  }
  objects.push_back(kArrayClass);
  Value expanding = archiveWithObjects(std::move(objects));
  // A field of the wrong type would just be missing, but expansion beyond the limit refuses the
  // root itself, even though "options" asks for a dictionary and finds an array.
  EXPECT_EQ(KeyedUnarchiver::unarchivedRoot(expanding, allClasses()), nullptr);
}

TEST(KeyedUnarchiver, AThrowingInitialiserMakesTheObjectMissing) {
  ArchiveClasses classes = allClasses();
  // Registering "TestItem" again must replace the initialiser that allClasses installed; otherwise
  // the favourite would decode normally. The exception must stay within that one object, so the
  // name is still read.
  classes.allow("TestItem",
                [](KeyedUnarchiver&) -> std::shared_ptr<Archivable> { throw std::runtime_error("no"); });
  Root root;
  root.favourite = std::make_shared<Item>("/x");
  root.name = "kept";
  auto back = KeyedUnarchiver::unarchivedObject<Root>(*KeyedArchiver::archivedData(root), classes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "kept");
  EXPECT_EQ(back->favourite, nullptr);
}

TEST(KeyedUnarchiver, GarbageAndDamagedBytesNeverThrow) {
  Root root;
  root.name = "fuzz";
  root.options = Dictionary{{"a", Array{1, "b", Date{2}}}};
  root.items = {std::make_shared<Item>("/a"), std::make_shared<Item>("/b")};
  root.favourite = root.items[0];
  const Data data = *KeyedArchiver::archivedData(root);
  const ArchiveClasses classes = allClasses();

  EXPECT_EQ(KeyedUnarchiver::unarchivedRoot(Data{}, classes), nullptr);
  EXPECT_EQ(KeyedUnarchiver::unarchivedRoot(Data{'b', 'p', 'l', 'i', 's', 't'}, classes), nullptr);
  // Tries prefixes in steps of five bytes, all shorter than the archive. A binary property list is
  // located through the trailer at its end, which a cut removes, so each prefix must give null as
  // well as not throw.
  for (std::size_t n = 0; n < data.size(); n += 5) {
    EXPECT_NO_THROW({
      auto r = KeyedUnarchiver::unarchivedRoot(std::span<const std::uint8_t>(data.data(), n), classes);
      EXPECT_EQ(r, nullptr) << n;
    });
  }
  // A fixed seed gives the same damage on every run, so a failure can be reproduced. The
  // multiplication below wraps at 32 bits, which is well defined for unsigned values.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 400; ++round) {
    Data copy = data;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Leaves the 8-byte header intact so that the damage reaches the parser behind it. The
      // remainder is at most size - 9, which makes the last byte the highest position hit.
      std::size_t at = 8 + (seed >> 8) % (copy.size() - 8);
      copy[at] = static_cast<std::uint8_t>(seed >> 24);
    }
    // Nothing is expected of the results, because a changed byte may fall inside a text and leave
    // the archive readable. The requirement is that neither entry point throws.
    EXPECT_NO_THROW({
      (void)KeyedUnarchiver::unarchivedRoot(copy, classes);
      (void)KeyedUnarchiver::unarchivedValue(copy);
    });
  }
}

}  // namespace
}  // namespace platform
