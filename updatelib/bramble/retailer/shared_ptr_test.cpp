/*
 * Checks the reference counting of bramble::shared_ptr, its conversions between related classes,
 * the stream_ok() helpers and the copying of pimpl_ptr. The helper classes report their
 * destruction through integers owned by the test, which can still be read once the object is gone.
 * Inner blocks end the lifetime of pointers so that the counts can be checked afterwards.
 */
#include "updatelib/bramble/retailer/shared_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>

namespace {

struct Counted {
  explicit Counted(int* deletions) : deletions_(deletions) {}
  virtual ~Counted() { ++*deletions_; }
  int* deletions_;
};

// The counter has to be set before the object dies, as the destructor dereferences it without a
// check.
struct Derived : Counted {
  using Counted::Counted;
  ~Derived() override { ++*derivedDeletions; }
  int* derivedDeletions = nullptr;
};

// A second base ahead of Counted gives Counted a non-zero offset in Both.
struct Other {
  virtual ~Other() = default;
  int tag = 7;
};
struct Both : Other, Counted {
  using Counted::Counted;
};

// Even without an object there is a holder to count, so a copy raises the count to 2 and its end
// brings it back to 1.
TEST(BrambleSharedPtr, EmptyPointerHasAHolderAndNoObject) {
  bramble::shared_ptr<Counted> empty;
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_FALSE(empty);
  {
    bramble::shared_ptr<Counted> copy = empty;
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(empty.use_count(), 2);
  }
  EXPECT_EQ(empty.use_count(), 1);
}

// Starting from sorted order, next_permutation() goes through all 24 orders of destroying four
// pointers. The object must survive the first three resets and go with the fourth.
TEST(BrambleSharedPtr, ObjectIsDeletedOnceAtTheLastDestructionInAnyOrder) {
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    int deletions = 0;
    // optional lets each pointer be destroyed separately, at a moment the test chooses.
    std::array<std::optional<bramble::shared_ptr<Counted>>, 4> ptrs;
    ptrs[0].emplace(new Counted(&deletions));
    for (int i = 1; i < 4; ++i) ptrs[i].emplace(*ptrs[0]);
    EXPECT_EQ(ptrs[0]->use_count(), 4);
    for (int step = 0; step < 4; ++step) {
      EXPECT_EQ(deletions, 0);
      ptrs[order[step]].reset();
    }
    EXPECT_EQ(deletions, 1);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(BrambleSharedPtr, Assignment) {
  int deletionsA = 0, deletionsB = 0;
  bramble::shared_ptr<Counted> a(new Counted(&deletionsA));
  bramble::shared_ptr<Counted> b(new Counted(&deletionsB));

  auto& self = a;
  // The count goes to 2 and back to 1; releasing first would have brought it to 0 and deleted the
  // object.
  a = self;
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(deletionsA, 0);

  a = b;  // a's old object had only a
  EXPECT_EQ(deletionsA, 1);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(b.use_count(), 2);
}

// The pointer is declared for Counted but handed a Derived*, so the holder is a body<Derived> and
// both destructors run once.
TEST(BrambleSharedPtr, HolderDeletesThroughTheMostDerivedType) {
  int deletions = 0, derivedDeletions = 0;
  {
    auto* object = new Derived(&deletions);
    object->derivedDeletions = &derivedDeletions;
    bramble::shared_ptr<Counted> base(object);
  }
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(derivedDeletions, 1);
}

TEST(BrambleSharedPtr, ConvertingCopiesShareTheHolderAndPointAtTheRightSubObject) {
  int deletions = 0;
  auto* object = new Both(&deletions);
  {
    bramble::shared_ptr<Both> both(object);
    bramble::shared_ptr<Counted> counted = both;
    bramble::shared_ptr<Other> other = both;
    // The base pointer differs from the address of the whole object by Counted's offset in Both,
    // so the cast applies the same shift to the expected value.
    EXPECT_EQ(counted.get(), static_cast<Counted*>(object));
    EXPECT_EQ(other->tag, 7);
    EXPECT_EQ(both.use_count(), 3);

    // Back from a base to the class the caller knows it is.
    bramble::shared_ptr<Both> again(counted);
    // The explicit conversion casts back down and removes the offset again, while the count grows
    // to 4.
    EXPECT_EQ(again.get(), object);
    EXPECT_EQ(both.use_count(), 4);
  }
  EXPECT_EQ(deletions, 1);
}

TEST(BrambleSharedPtr, StreamOk) {
  EXPECT_FALSE(bramble::stream_ok(bramble::shared_ptr<std::istream>()));
  EXPECT_FALSE(bramble::stream_ok(bramble::shared_ptr<std::ostream>()));

  bramble::shared_ptr<std::istream> missing(new std::ifstream("/nonexistent/quarix/file", std::ios::binary));
  EXPECT_FALSE(bramble::stream_ok(missing));

  bramble::shared_ptr<std::istream> atEnd(new std::istringstream("ab"));
  std::string word;
  *atEnd >> word;
  // Extraction stopped at the end of "ab" but did get a word, so only the end-of-file bit is set.
  ASSERT_TRUE(atEnd->eof());
  EXPECT_TRUE(bramble::stream_ok(atEnd));
  char c;
  atEnd->get(c);  // reading past the end sets the fail bit
  EXPECT_FALSE(bramble::stream_ok(atEnd));

  bramble::shared_ptr<std::ostream> bad(new std::ostringstream);
  EXPECT_TRUE(bramble::stream_ok(bad));
  bad->setstate(std::ios::badbit);
  EXPECT_FALSE(bramble::stream_ok(bad));
}

struct Value {
  int n = 0;
};

// The copy gets an object of its own, so setting b to 2 leaves a at 1. Assignment then copies the
// value into a's existing object, which is why the addresses still differ.
TEST(BramblePimplPtr, CopiesOwnTheirOwnObject) {
  bramble::pimpl_ptr<Value> a;
  a->n = 1;
  bramble::pimpl_ptr<Value> b = a;
  b->n = 2;
  EXPECT_EQ(a->n, 1);
  a = b;
  EXPECT_EQ(a->n, 2);
  EXPECT_NE(a.get(), b.get());
}

}  // namespace
