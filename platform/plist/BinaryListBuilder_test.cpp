/*
 * Checks the object-by-object list builder by decoding what it writes and comparing values, not
 * bytes. buildSample makes a list with shared texts and containers filled out of order, and
 * kSample is the value it must decode to. The other tests feed the builder misuse that has to
 * leave it without a result, and interleave several lists on one thread.
 */
#include "platform/plist/BinaryListBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist/Plist.h"

namespace platform::plist {
namespace {

using Ref = BinaryListBuilder::Ref;
using Entry = std::pair<Ref, Ref>;

// Passes a missing result on as missing, so a spoilt list shows up as a failed comparison and is
// not dereferenced.
std::optional<Value> decoded(const std::optional<Data>& bytes) {
  if (!bytes) return std::nullopt;
  return decode(std::span<const std::uint8_t>(*bytes));
}

// {"name": "x", "list": ["x", 5, UID 3, 2.5, date, data], "empty": [], "nested": {"x": true}}
// built with its containers filled out of order and one never filled.
void buildSample(BinaryListBuilder& b) {
  const auto top = b.dictionary();
  const auto list = b.array();
  const auto empty = b.array();
  const Ref x = b.text("x");
  const auto nested = b.dictionary();
  // Braced initialisers are evaluated left to right, so the order in which texts are first given,
  // and with it their numbering, is fixed.
  const Entry nestedEntries[] = {{b.text("x"), b.scalar(true)}};
  b.fill(nested, nestedEntries);
  // This "x" is the text already used for the value of "name" and the key in nested, so one object
  // has three references.
  const Ref elements[] = {b.text("x"),   b.scalar(5),       b.scalar(Uid{3}),
                          b.scalar(2.5), b.scalar(Date{7}), b.scalar(Data{1, 2})};
  b.fill(list, elements);
  const Entry entries[] = {{b.text("name"), x},
                           {b.text("list"), list.ref},
                           {b.text("empty"), empty.ref},
                           {b.text("nested"), nested.ref}};
  b.fill(top, entries);
}

const Value kSample = Dictionary{{"name", "x"},
                                 {"list", Array{"x", 5, Uid{3}, 2.5, Date{7}, Data{1, 2}}},
                                 {"empty", Array{}},
                                 {"nested", Dictionary{{"x", true}}}};

TEST(BinaryListBuilder, WritesTheListItsProducerMakesWithEqualTextsOnce) {
  BinaryListBuilder b;
  buildSample(b);
  EXPECT_EQ(b.text("x"), b.text("x"));
  EXPECT_EQ(b.numberedText("name").number, 1u) << "texts are numbered in the order first given";
  // The sample gave x, name, list, empty and nested the numbers 0 to 4, and the repeated requests
  // above added none, so a new text gets 5. No container refers to it, and the decoded value is
  // unaffected.
  EXPECT_EQ(b.numberedText("new").number, 5u);
  EXPECT_EQ(decoded(b.finish()), std::optional<Value>(kSample));
  EXPECT_FALSE(b.finish()) << "a list is answered once";
}

TEST(BinaryListBuilder, WhatWouldWriteADisagreeingListSpoilsIt) {
  const std::vector<std::pair<const char*, std::function<void(BinaryListBuilder&)>>> cases = {
      {"filled twice",
       [](BinaryListBuilder& b) {
         const auto a = b.array();
         const Ref one[] = {b.scalar(1)};
         b.fill(a, one);
         // The first fill is valid; the second alone spoils the list, although its members are the
         // same.
         b.fill(a, one);
       }},
      {"an array filled as a dictionary",
       [](BinaryListBuilder& b) {
         const auto a = b.array();
         const Entry e[] = {{b.text("k"), b.scalar(1)}};
         // The element type selects the dictionary overload, while the container was made as an
         // array.
         b.fill(a, e);
       }},
      {"no such container",
       [](BinaryListBuilder& b) {
         b.array();
         // Number 0 exists, but place 7 lies beyond the single container made. The span is spelled
         // out to select the array overload.
         b.fill(BinaryListBuilder::Container{0, 7}, std::span<const Ref>());
       }},
      {"a container of another number",
       [](BinaryListBuilder& b) {
         b.array();
         b.scalar(1);
         // Place 0 is a real container, but number 1 belongs to the scalar, so the two halves
         // disagree.
         b.fill(BinaryListBuilder::Container{1, 0}, std::span<const Ref>());
       }},
      {"a member that is no object",
       [](BinaryListBuilder& b) {
         const auto a = b.array();
         const Ref missing[] = {99};
         b.fill(a, missing);
       }},
      {"a null", [](BinaryListBuilder& b) { b.scalar(Value()); }},
      {"a container as a scalar", [](BinaryListBuilder& b) { b.scalar(Array{1}); }},
      {"a date beyond the format", [](BinaryListBuilder& b) { b.scalar(Date{1e300}); }},
      {"nothing at all", [](BinaryListBuilder&) {}},
  };
  for (const auto& [what, misuse] : cases) {
    BinaryListBuilder b;
    misuse(b);
    // Each misuse is silent when it happens, so the missing result is the only sign to test.
    EXPECT_FALSE(b.finish()) << what;
  }
}

// The producer's own code may write other lists, or build another one,
// while a list is being built on the same thread.
TEST(BinaryListBuilder, ListsWrittenMeanwhileOnTheSameThreadLeaveItWhole) {
  std::vector<Dictionary::Entry> entries;
  for (int i = 0; i < 5000; ++i)
    entries.emplace_back("key " + std::to_string(i), "value " + std::to_string(i));
  const Value large = Dictionary::fromEntries(std::move(entries));

  BinaryListBuilder outer;
  const auto top = outer.dictionary();
  // Taken before the other lists are written and used after them, so it is wrong if they disturb
  // the outer builder's numbering.
  const Ref first = outer.text("first");
  const auto bytes = encode(large, Format::Binary);
  std::optional<Value> inner;
  {
    // This builder lives and ends while the outer one is unfinished, so both its work and its
    // destruction must leave the outer list alone.
    BinaryListBuilder nested;
    buildSample(nested);
    inner = decoded(nested.finish());
  }
  // "key 1" is also a key of the large list. The outer builder must treat it as a text of its own
  // and not find the entry made for the other list.
  const Entry e[] = {{first, outer.scalar(*bytes)}, {outer.text("key 1"), outer.text("second")}};
  outer.fill(top, e);
  const auto whole = decoded(outer.finish());
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, Value(Dictionary{{"first", *bytes}, {"key 1", "second"}}));
  // The other two lists are compared as well, since interference could run in either direction.
  EXPECT_EQ(decoded(bytes), std::optional<Value>(large));
  EXPECT_EQ(inner, std::optional<Value>(kSample));
}

}  // namespace
}  // namespace platform::plist
