/*
 * Pins down the truth rules, printed forms and key-path lookup of the dictionary and array helpers
 * by comparing them with literal results. The tests build their own small containers and share no
 * state, so they can run in any order. Mixed values (numbers, text, bytes, nested containers) are
 * put in one container to show how each kind is treated beside the others.
 */
#include "foundation/extensions/CollectionExtensions.h"

#include <gtest/gtest.h>

namespace {
using platform::Array;
using platform::Dictionary;
using platform::Value;
namespace dict = foundation::NSDictionaryExtensions;
namespace arr = foundation::NSArrayExtensions;

TEST(CollectionExtensions, NilOrEmpty) {
  Dictionary empty, one{{"a", 1}};
  EXPECT_TRUE(dict::isNilOrEmpty(nullptr));
  EXPECT_TRUE(dict::isNilOrEmpty(&empty));
  EXPECT_FALSE(dict::isNilOrEmpty(&one));
  Array none, some{1};
  EXPECT_TRUE(arr::isNilOrEmpty(nullptr));
  EXPECT_TRUE(arr::isNilOrEmpty(&none));
  EXPECT_FALSE(arr::isNilOrEmpty(&some));
}

TEST(CollectionExtensions, BoolValueForKey) {
  // Each key holds another kind of value. The data value wraps the text "1" yet must read as
  // false, so bytes are not parsed as text, and 0.5 must read as true, so a real is not cut to an
  // integer first.
  Dictionary d{{"yes", true},          {"one", 1},   {"zero", 0},
               {"word", "YES"},        {"no", "no"}, {"data", Value::dataFrom("1")},
               {"array", Array{true}}, {"real", 0.5}};
  const std::pair<const char*, bool> cases[] = {{"yes", true},    {"one", true},  {"zero", false},
                                                {"word", true},   {"no", false},  {"data", false},
                                                {"array", false}, {"real", true}, {"missing", false}};
  for (const auto& [key, expected] : cases) EXPECT_EQ(dict::boolValueForKey(d, key), expected) << key;
}

TEST(CollectionExtensions, SingleLineAndCompactDescriptions) {
  // The keys are not in alphabetical order, so the expected text also proves that entries print in
  // the order given.
  Dictionary d{{"name", "Scan"}, {"paths", Array{"/", "/Users"}}, {"nested", Dictionary{{"k", 1}}}};
  EXPECT_EQ(dict::singleLineDescription(d), "{name : Scan, paths : [/, /Users], nested : {k : 1}}");
  EXPECT_EQ(dict::compactDescription(d), "{name : Scan,\n paths : [/, /Users],\n nested : {k : 1}}");
  EXPECT_EQ(dict::singleLineDescription(Dictionary{}), "{}");
  // In the compact form only the outermost container breaks lines; nested ones stay on one line. A
  // true value prints as 1.
  Array a{1, "two", Array{}, Dictionary{{"x", true}}};
  EXPECT_EQ(arr::singleLineDescription(a), "[1, two, [], {x : 1}]");
  EXPECT_EQ(arr::compactDescription(a), "[1,\n two,\n [],\n {x : 1}]");
}

TEST(CollectionExtensions, NiceDescriptionAlignsAndIndents) {
  EXPECT_EQ(dict::niceDescription(Dictionary{}), "{}");
  EXPECT_EQ(arr::niceDescription(Array{}), "[]");
  // Keys of different length show the padding: "a" is widened to the three characters of "abc" so
  // that the colons line up.
  Dictionary d{{"a", 1}, {"abc", "x"}};
  EXPECT_EQ(dict::niceDescription(d), "{\n    a   : 1,\n    abc : x\n}");
  Dictionary nested{{"k", Array{1, Dictionary{{"z", 2}}}}};
  EXPECT_EQ(dict::niceDescription(nested),
            "{\n"
            "    k : [\n"
            "        1,\n"
            "        {\n"
            "            z : 2\n"
            "        }\n"
            "    ]\n"
            "}");
  EXPECT_EQ(arr::niceDescription(Array{"a", "b"}), "[\n    a,\n    b\n]");
}

TEST(CollectionExtensions, ObjectsForKeyPath) {
  // Elements without the key, and the one that is no dictionary, are skipped and leave no gap in
  // the result.
  Array items{Dictionary{{"path", "/a"}, {"meta", Dictionary{{"size", 1}}}}, Dictionary{{"other", 1}},
              Value("not a dictionary"), Dictionary{{"path", "/b"}, {"meta", Dictionary{{"size", 2}}}}};
  EXPECT_EQ(arr::objectsForKeyPath(items, "path"), (Array{"/a", "/b"}));
  EXPECT_EQ(arr::objectsForKeyPath(items, "meta.size"), (Array{1, 2}));
  EXPECT_TRUE(arr::objectsForKeyPath(items, " ").empty());
  EXPECT_TRUE(arr::objectsForKeyPath(items, std::nullopt).empty());
}

}  // namespace
