/*
 * Pins down the observable behaviour of the variant type Value, its ordered Dictionary, the Date
 * conversions and the hash index TextIndex. Most tests walk a table of inputs and expected answers
 * and stream the input into the failure message, so a broken row names itself. The accessor tests
 * come in two halves: inputs that convert, and wrong types that must hand back the caller's
 * default. The index tests share one generator of near-equal texts, used first to measure how the
 * hash spreads and then to drive real insertions and lookups. The tests keep no state between them
 * and can run in any order.
 */
#include "platform/value/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "platform/value/TextIndex.h"

namespace platform {
namespace {

TEST(Value, ConstructorsPickTheKindFromTheCppType) {
  struct Case {
    Value value;
    Value::Kind kind;
  };
  const Case cases[] = {
      {Value(), Value::Kind::Null},
      {Value(nullptr), Value::Kind::Null},
      {Value(true), Value::Kind::Bool},
      {Value(7), Value::Kind::Integer},
      {Value(std::int64_t{-7}), Value::Kind::Integer},
      {Value(7u), Value::Kind::Unsigned},
      {Value(std::uint64_t{7}), Value::Kind::Unsigned},
      {Value(short{7}), Value::Kind::Integer},
      {Value(1.5), Value::Kind::Real},
      {Value(1.5f), Value::Kind::Real},
      {Value("text"), Value::Kind::String},
      {Value(std::string("text")), Value::Kind::String},
      {Value(std::string_view("text")), Value::Kind::String},
      {Value(Data{1, 2}), Value::Kind::Data},
      {Value(Date{0}), Value::Kind::Date},
      {Value(Array{1, "a"}), Value::Kind::Array},
      {Value(Dictionary{{"a", 1}}), Value::Kind::Dictionary},
      {Value(Uid{3}), Value::Kind::Uid},
  };
  // Signed and unsigned integers land in separate kinds whatever their width, so short{7} is
  // Integer while 7u is Unsigned, and a float is held as Real.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << kindName(c.kind);
  }
  // A null C string becomes the empty string, not Null; only nullptr itself and the default
  // constructor give Null.
  EXPECT_EQ(Value(static_cast<const char*>(nullptr)), Value(""));
}

TEST(Value, BoolValueFollowsThePlatformReading) {
  struct Case {
    Value value;
    bool expected;
  };
  // The text rows fix how a string is read: "  +9" and "-1" are true, so blanks and a sign are
  // passed over; "007" is true but "000" is not, so zeros alone do not decide; "0x1" is false
  // because reading ends at the x.
  const Case cases[] = {
      {true, true},
      {false, false},
      {0, false},
      {-3, true},
      {0.0, false},
      {0.25, true},
      {std::uint64_t{1} << 63, true},
      {"YES", true},
      {"yes", true},
      {"true", true},
      {"T", true},
      {"1", true},
      {"007", true},
      {"  +9", true},
      {"-1", true},
      {"NO", false},
      {"false", false},
      {"0", false},
      {"000", false},
      {"", false},
      {"   ", false},
      {"on", false},
      {"0x1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.description();
    // The default passed here is the opposite of the expected answer, so a value that wrongly fell
    // back to it would fail the row. Even "" and "on" count as readable and answer false.
    EXPECT_EQ(c.value.boolValue(!c.expected), c.expected) << "default ignored for " << c.value.description();
  }
  // Data{1} and Array{1} are not empty and still answer false: the type decides here, not the
  // content.
  for (const Value& other : {Value(), Value(Data{1}), Value(Date{1}), Value(Array{1}), Value(Dictionary{})}) {
    EXPECT_FALSE(other.boolValue());
    EXPECT_TRUE(other.boolValue(true)) << "wrong type answers the default";
  }
}

TEST(Value, IntegerAccessorsConvertTruncateAndSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Value value;
    std::int64_t expected;
  };
  // Reals drop their fraction toward zero and saturate at the range ends, NaN gives 0, and text is
  // read up to the first character that does not fit. The unsigned maximum is the exception to
  // saturation: its bits are reinterpreted, which gives -1.
  const Case cases[] = {
      {true, 1},
      {false, 0},
      {42, 42},
      {-2.9, -2},
      {2.9, 2},
      {1e300, kMax},
      {-1e300, kMin},
      {std::nan(""), 0},
      {"  -12abc", -12},
      {"+5", 5},
      {"3.7", 3},
      {"abc", 0},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
      {"-9223372036854775808", kMin},
      {std::numeric_limits<std::uint64_t>::max(), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.int64Value(), c.expected) << c.value.description();
  }
  // Narrowing to int depends on the source. Text saturates at the int maximum, while a stored
  // integer keeps only its low 32 bits, so 2^32 becomes 0.
  EXPECT_EQ(Value("99999999999").intValue(), std::numeric_limits<int>::max());
  EXPECT_EQ(Value(std::int64_t{1} << 32).intValue(), 0) << "truncates like a C cast";
  // Data has no numeric reading even when empty, so the default comes back rather than 0.
  EXPECT_EQ(Value(Data{}).int64Value(17), 17);
  EXPECT_EQ(Value().intValue(-1), -1);
}

TEST(Value, UnsignedAccessorRecoversTheBitPatternOfSignedValues) {
  EXPECT_EQ(Value(-1).uint64Value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).uint64Value(),
            std::numeric_limits<std::uint64_t>::max());
  // This text is 2^64 - 1. Parsing it by way of the signed accessor would stop at 2^63 - 1, so the
  // unsigned accessor needs its own reading of text.
  EXPECT_EQ(Value("18446744073709551615").uint64Value(), std::numeric_limits<std::uint64_t>::max());
  // About 1e20 exceeds the largest unsigned value, near 1.8e19, so the result saturates instead of
  // wrapping.
  EXPECT_EQ(Value("99999999999999999999").uint64Value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(Value(" 42 apples").uint64Value(), 42u);
  EXPECT_EQ(Value(1e30).uint64Value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(Value(Array{}).uint64Value(9), 9u);
}

TEST(Value, DoubleAndStringAccessors) {
  // The leading blank is skipped, the exponent counts and the trailing x ends the number: 2.5e1 is
  // 25.
  EXPECT_DOUBLE_EQ(Value(" 2.5e1x").doubleValue(), 25.0);
  EXPECT_DOUBLE_EQ(Value("-0.5").doubleValue(), -0.5);
  EXPECT_DOUBLE_EQ(Value("nope").doubleValue(), 0.0);
  EXPECT_DOUBLE_EQ(Value(true).doubleValue(), 1.0);
  // A Date holds a number of seconds but is not a number to the accessors, so the default is
  // returned.
  EXPECT_DOUBLE_EQ(Value(Date{3}).doubleValue(-1), -1.0);

  struct Case {
    Value value;
    const char* text;
  };
  // Reals print without padding or binary noise: 1.0 becomes "1" and 0.1 stays "0.1". Booleans
  // print as digits, not as words.
  const Case cases[] = {{"as is", "as is"}, {true, "1"},  {false, "0"}, {-5, "-5"},
                        {5u, "5"},          {1.5, "1.5"}, {1.0, "1"},   {0.1, "0.1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.stringValue(), c.text);
  }
  EXPECT_EQ(Value(Data{1}).stringValue("dflt"), "dflt");
  EXPECT_EQ(Value().stringValue(), "");
}

TEST(Value, NumericEqualityCrossesNumberKindsButNotOtherTypes) {
  EXPECT_EQ(Value(1), Value(true));
  EXPECT_EQ(Value(0), Value(false));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(1u), Value(1));
  EXPECT_EQ(Value(true), Value(1.0));
  EXPECT_NE(Value(2), Value(true));
  EXPECT_NE(Value(1), Value(1.5));
  // Both sides have the same 64 bits, so equality must look at the sign and not just compare bit
  // patterns.
  EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
  // Beyond double precision the comparison stays exact.
  EXPECT_NE(Value(std::int64_t{9007199254740993}), Value(9007199254740992.0));
  // 9007199254740992 is 2^53 and has an exact double, so the two are equal; the integer one above
  // it has no double of its own and would round onto the same value.
  EXPECT_EQ(Value(std::int64_t{9007199254740992}), Value(9007199254740992.0));
  // The integer is 2^63 - 1 and the real is 2^63. Converting the integer to double rounds it up to
  // 2^63, so a comparison made in doubles would wrongly call them equal.
  EXPECT_NE(Value(std::numeric_limits<std::int64_t>::max()), Value(9223372036854775808.0));
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));

  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(true), Value("YES"));
  EXPECT_NE(Value(), Value(0));
  EXPECT_NE(Value(Data{}), Value(""));
  // Date and Uid wrap numbers yet stay distinct from them, even when the wrapped value is the
  // same.
  EXPECT_NE(Value(Date{0}), Value(0));
  EXPECT_NE(Value(Uid{1}), Value(1));
  EXPECT_EQ(Value(), Value(nullptr));
  EXPECT_EQ(Value(Date{2.5}), Value(Date{2.5}));
}

TEST(Value, ContainersCompareDeeplyAndDictionariesIgnoreOrder) {
  Value a = Dictionary{{"x", 1}, {"y", Array{true, "s"}}};
  Value b = Dictionary{{"y", Array{1, "s"}}, {"x", 1.0}};
  // The two differ in key order and, at both levels, in number kind: 1 against 1.0 and true
  // against 1. Deep equality therefore applies the cross-kind number rule to nested elements too.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Value(Dictionary{{"x", 1}}));
  // The sizes match and only one key differs, so comparing counts is not enough.
  EXPECT_NE(a, Value(Dictionary{{"x", 1}, {"z", Array{true, "s"}}}));
  // A shared leading order, then a different one.
  Value c = Dictionary{{"p", 1}, {"q", 2}, {"r", 3}, {"s", 4}};
  // The first two keys line up and the last two are swapped, so a comparison that walks both sides
  // in step has to switch to lookup by key midway.
  EXPECT_EQ(c, Value(Dictionary{{"p", 1}, {"q", 2}, {"s", 4}, {"r", 3}}));
  EXPECT_NE(c, Value(Dictionary{{"p", 1}, {"q", 2}, {"s", 4}, {"t", 3}}));
  // Every key is present on both sides and r alone differs, 3 against 5, so the values must still
  // be compared once the order diverges.
  EXPECT_NE(c, Value(Dictionary{{"p", 1}, {"q", 2}, {"s", 4}, {"r", 5}}));
  EXPECT_NE(c, Value(Dictionary{{"p", 9}, {"q", 2}, {"r", 3}, {"s", 4}}));
  EXPECT_NE(Value(Array{1, 2}), Value(Array{2, 1}));
  EXPECT_NE(Value(Array{1}), Value(Array{1, 1}));
}

TEST(Value, PlatformTypeJoinsNumberKindsButKeepsBooleansApart) {
  EXPECT_TRUE(Value(1).hasSameTypeAs(Value(2.5)));
  EXPECT_TRUE(Value(1u).hasSameTypeAs(Value(-1)));
  // This check is stricter than equality: Value(true) equals Value(1), yet their types differ.
  EXPECT_FALSE(Value(true).hasSameTypeAs(Value(1)));
  EXPECT_FALSE(Value("1").hasSameTypeAs(Value(1)));
  EXPECT_FALSE(Value(Array{}).hasSameTypeAs(Value(Dictionary{})));
  EXPECT_TRUE(Value(Array{1}).hasSameTypeAs(Value(Array{"x"})));
  EXPECT_EQ(Value(2.5).typeName(), "number");
  EXPECT_EQ(Value(false).typeName(), "boolean");
  EXPECT_EQ(Value().typeName(), "null");
}

TEST(Value, CopiesAreIndependent) {
  Value original = Dictionary{{"list", Array{1, 2}}};
  Value copy = original;
  // The pointer returned by find leads into the copy itself, so this grows the nested array in
  // place. If the copy shared storage with the original, both counts below would be 3.
  copy.find("list")->asArray()->push_back(3);
  EXPECT_EQ(original.find("list")->count(), 2u);
  EXPECT_EQ(copy.find("list")->count(), 3u);
}

TEST(Dictionary, KeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d{{"b", 1}, {"a", 2}, {"c", 3}};
  d.set("a", "replaced");
  // Subscripting a missing key appends it, which is why "d" ends up last.
  d["d"] = 4;
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_EQ(*d.find("a"), Value("replaced"));
  EXPECT_TRUE(d.erase("b"));
  // erase tells whether the key was there, so a second call for the same key answers false.
  EXPECT_FALSE(d.erase("b"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(d.find("missing"), nullptr);
  EXPECT_FALSE(d.contains("missing"));
  EXPECT_EQ(d.size(), 3u);
  // "c" exists and keeps its place while taking the new value; "e" is new and goes to the end. It
  // also shows that lookups still work after the earlier erase moved the entries forward.
  d.merge(Dictionary{{"c", "new"}, {"e", 5}});
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(*d.find("c"), Value("new"));
  d.erase("e");
  // A duplicate key in an initializer list keeps the first position and the last value.
  Dictionary dup{{"k", 1}, {"j", 2}, {"k", 3}};
  EXPECT_EQ(dup.keys(), (std::vector<std::string>{"k", "j"}));
  EXPECT_EQ(*dup.find("k"), Value(3));
}

TEST(Dictionary, FromEntriesKeepsOrderAndTreatsRepeatedKeysAsSetWould) {
  using Entries = std::vector<Dictionary::Entry>;
  struct Case {
    const char* what;
    Entries entries;
    std::vector<std::string> keys;
    Entries expected;
  };
  std::vector<Case> cases = {
      {"empty", {}, {}, {}},
      {"distinct keys", {{"b", 1}, {"a", 2}}, {"b", "a"}, {{"b", 1}, {"a", 2}}},
      {"repeated key", {{"k", 1}, {"j", 2}, {"k", 3}, {"k", 4}}, {"k", "j"}, {{"k", 4}, {"j", 2}}},
  };
  // Small dictionaries compare their keys pairwise, larger ones index them:
  // around the switch, and many keys each repeated.
  for (std::size_t n : {7u, 8u, 9u, 10u, 300u}) {
    Case c{"generated", {}, {}, {}};
    // This makes n - 1 entries over five keys. For n = 7 the keys run 0, 1, 2, 3, 4, 0, and the
    // extra "key 0" below makes the seventh entry.
    for (std::size_t i = 0; i + 1 < n; ++i) c.entries.emplace_back("key " + std::to_string(i % 5), Value(i));
    c.entries.emplace_back("key 0", Value("last"));
    // The smallest n is 7, so the minimum is 5 in each case here and all five keys are expected,
    // in order of first appearance.
    for (std::size_t i = 0; i < std::min<std::size_t>(n - 1, 5); ++i)
      c.keys.push_back("key " + std::to_string(i));
    c.expected.emplace_back("key 0", Value("last"));
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    Dictionary built = Dictionary::fromEntries(c.entries);
    EXPECT_EQ(built.keys(), c.keys) << c.what;
    Dictionary bySet;
    // Setting the entries one by one serves as the reference: the bulk build must end with the
    // same keys in the same order.
    for (const auto& [k, v] : c.entries) bySet.set(k, v);
    EXPECT_EQ(built.keys(), bySet.keys()) << c.what;
    for (const auto& [k, v] : c.expected) {
      ASSERT_NE(built.find(k), nullptr) << c.what;
      EXPECT_EQ(*built.find(k), v) << c.what << " " << k;
    }
  }
}

// Texts that differ little: in one byte, in their length alone, in a
// numeric suffix. Linear probing degrades badly when their hashes cluster.
std::vector<std::vector<std::string>> nearEqualFamilies() {
  std::vector<std::vector<std::string>> families;
  for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 47u}) {
    // Each position of each length gets its own family of 256 texts, so length 3 yields three
    // families: one varying the first byte, one the middle and one the last.
    for (std::size_t at = 0; at < length; ++at) {
      std::vector<std::string>& family = families.emplace_back();
      // The counter is an int because a one-byte counter could never reach 256 and the loop would
      // not end.
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'k');
        text[at] = static_cast<char>(byte);
        family.push_back(std::move(text));
      }
    }
  }
  // The reference from emplace_back holds only until families grows again, so this family must be
  // filled before the next one is added.
  std::vector<std::string>& suffixes = families.emplace_back();
  for (int i = 0; i < 65536; ++i) suffixes.push_back("key " + std::to_string(i));
  std::vector<std::string>& lengths = families.emplace_back();
  // The texts contain nothing but zero bytes, from the empty string up to 255 of them, so a hash
  // that ignored the length could not tell them apart.
  for (std::size_t n = 0; n < 256; ++n) lengths.emplace_back(n, '\0');
  return families;
}

TEST(TextIndex, NearEqualTextsHashApart) {
  const auto families = nearEqualFamilies();
  for (const std::uint64_t seed : {textHashSeed(), std::uint64_t{0}, ~std::uint64_t{0}}) {
    for (const auto& family : families) {
      // As many buckets as texts (rounded down to a power of two), taken
      // from the low bits and the high bits (the slot and the tag): no bucket
      // holds a crowd, and about 1 - 1/e of them are used, as for random
      // hashes.
      std::size_t buckets = 1;
      while (buckets * 2 <= family.size()) buckets *= 2;
      // The second value only selects the high bits; the real shift follows from the bucket count.
      // With 256 buckets, countr_zero gives 8 and the hash moves right by 56; with 65536 it gives
      // 16 and the shift is 48.
      for (const int shift : {0, 48}) {
        std::vector<int> load(buckets, 0);
        for (const auto& text : family)
          ++load[(hashText(text, seed) >> (shift ? 64 - std::countr_zero(buckets) : 0)) & (buckets - 1)];
        const auto used =
            static_cast<std::size_t>(std::count_if(load.begin(), load.end(), [](int n) { return n > 0; }));
        EXPECT_LT(*std::max_element(load.begin(), load.end()), 16) << family[1].size() << " shift " << shift;
        // Only the family of 65536 suffixes is this large. The bound of 0.6 lies just under the
        // expected 0.632, so at least 39322 of its buckets must be in use.
        if (family.size() >= 4096) {
          EXPECT_GT(used * 10, buckets * 6) << family[1] << " shift " << shift;
        }
      }
    }
  }
}

TEST(TextIndex, FindsEveryTextOnceAmongNearEqualOnes) {
  std::vector<std::string> texts;
  for (auto& family : nearEqualFamilies())
    for (auto& text : family) texts.push_back(std::move(text));
  // The families overlap ("kkk" recurs); the index must see the repeats.
  const std::set<std::string> distinct(texts.begin(), texts.end());
  // The index reads texts back through this callback by position, so the vector must be complete
  // before the first insert and stay unchanged while the index is in use.
  TextIndex index([&texts](std::size_t i) -> std::string_view { return texts[i]; });
  std::size_t added = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto [at, inserted] = index.insert(texts[i], i);
    added += inserted;
    EXPECT_EQ(texts[at], texts[i]);
    // A repeat reports the position of the text stored earlier, which must lie before i.
    if (!inserted) {
      EXPECT_LT(at, i);
    }
  }
  EXPECT_EQ(added, distinct.size());
  EXPECT_EQ(index.size(), distinct.size());
  // The texts are compared rather than the positions, because a repeated text resolves to its
  // first occurrence.
  for (std::size_t i = 0; i < texts.size(); i += 7) EXPECT_EQ(texts[*index.find(texts[i])], texts[i]);
  // Both probes lie one step past what was inserted: the suffixes end at 65535 and the zero-filled
  // texts at 255 bytes.
  EXPECT_FALSE(index.find("key 65536"));
  EXPECT_FALSE(index.find(std::string(256, '\0')));
}

TEST(Value, LookupAndContainerAccessorsAnswerEmptyOnOtherTypes) {
  Value d = Dictionary{{"k", "v"}};
  ASSERT_NE(d.find("k"), nullptr);
  EXPECT_EQ(*d.find("k"), Value("v"));
  EXPECT_EQ(d.find("other"), nullptr);
  EXPECT_EQ(Value("k").find("k"), nullptr);
  EXPECT_TRUE(Value(5).arrayValue().empty());
  EXPECT_TRUE(Value(5).dictionaryValue().empty());
  EXPECT_EQ(Value(5).asString(), nullptr);
  EXPECT_EQ(Value(5).count(), 0u);
  EXPECT_EQ(Value(Array{1, 2}).count(), 2u);
  // The length is given explicitly because the embedded zero byte would otherwise end the literal
  // after one character.
  EXPECT_EQ(Value::dataFrom(std::string("a\0b", 3)), Value(Data{'a', 0, 'b'}));
}

TEST(Value, DescriptionFollowsThePlatformTextForm) {
  EXPECT_EQ(Value("plain text").description(), "plain text");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(-3).description(), "-3");
  EXPECT_EQ(Value(2.5).description(), "2.5");
  EXPECT_EQ(Value().description(), "<null>");
  EXPECT_EQ(Value(Date{0}).description(), "2001-01-01 00:00:00 +0000");
  EXPECT_EQ(Value(Date::fromUnixTime(0)).description(), "1970-01-01 00:00:00 +0000");
  // Bytes print as hex in groups of four, so the fifth byte starts a new group.
  EXPECT_EQ(Value(Data{0x0a, 0x0b, 0x0c, 0x0d, 0x0e}).description(), "<0a0b0c0d 0e>");
  EXPECT_EQ(Value(Data{}).description(), "<>");
  EXPECT_EQ(Value(Array{}).description(), "(\n)");
  EXPECT_EQ(Value(Dictionary{}).description(), "{\n}");

  Value nested = Dictionary{{"name", "Scan This Mac"},
                            {"count", 2},
                            {"path", "/Users/Shared"},
                            {"items", Array{"a", "b c", ""}},
                            {"quote\"key", "x"}};
  // Inside a container, text with a blank or a quote, and empty text, is quoted, while a path
  // stays bare. A string on its own is never quoted, as the first check shows. Each level indents
  // by four blanks.
  EXPECT_EQ(nested.description(),
            "{\n"
            "    name = \"Scan This Mac\";\n"
            "    count = 2;\n"
            "    path = /Users/Shared;\n"
            "    items = (\n"
            "        a,\n"
            "        \"b c\",\n"
            "        \"\"\n"
            "    );\n"
            "    \"quote\\\"key\" = x;\n"
            "}");
}

TEST(Date, ConvertsBetweenUnixTimeAndTheReferenceDate) {
  // 978307200 is the number of seconds from the start of 1970 to the start of 2001, both in UTC,
  // so it maps to 0 here and its negative maps back to Unix time 0.
  EXPECT_DOUBLE_EQ(Date::fromUnixTime(978307200.0).secondsSinceReferenceDate, 0.0);
  EXPECT_DOUBLE_EQ(Date{-978307200.0}.unixTime(), 0.0);
  Date now = Date::now();
  EXPECT_GT(now.secondsSinceReferenceDate, 7e8);  // after 2023
  EXPECT_LT(Date{1}, Date{2});
}

}  // namespace
}  // namespace platform
