/*
 * Checks version construction, ordering, printing and reading, mostly through tables of cases. Two
 * helpers wrap the stream calls so that a case can be written as plain text in and text out.
 * Versions compare without their labels, so the label is checked separately wherever it matters.
 */
#include "updatelib/bramble/retailer/package_version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using bramble::package_version;

std::string printed(const package_version& version) {
  std::ostringstream out;
  version.print_me(out);
  return out.str();
}

// The start value shows what a read leaves alone: fields the read doesn't assign keep what start
// held.
package_version read(const std::string& text, const package_version& start = package_version()) {
  std::istringstream in(text);
  package_version version = start;
  version.read_me(in);
  return version;
}

TEST(PackageVersion, ConstructionAndConstants) {
  EXPECT_EQ(package_version().major, 0u);
  EXPECT_EQ(package_version().minor, 0u);
  EXPECT_TRUE(package_version().label.empty());
  // Plain int arguments pick the signed constructor, which keeps the bit pattern: -1 becomes
  // 4294967295 and -2 becomes 4294967294.
  EXPECT_EQ(package_version(-1, -1).major, 4294967295u);
  EXPECT_EQ(package_version(-1, -1), package_version::latest());
  EXPECT_EQ(package_version(-2, 3).major, 4294967294u);
  EXPECT_EQ(package_version(2u, 3u, L"2.3 beta").label, L"2.3 beta");
  EXPECT_EQ(package_version::invalid(), package_version(0u, 0u));
  EXPECT_TRUE(package_version::latest().label.empty());
  // Compares addresses: repeated calls must hand out the same object, not equal copies.
  EXPECT_EQ(&package_version::latest(), &package_version::latest());
}

TEST(PackageVersion, OrderingAndCompare) {
  const struct {
    package_version a;
    package_version b;
    int compare;
  } cases[] = {
      {{3u, 0u}, {2u, 9u}, 3},
      {{2u, 9u}, {2u, 3u}, 2},
      {{2u, 3u, L"x"}, {2u, 3u, L"y"}, 1},  // labels never count
      {{2u, 3u}, {3u, 0u}, 0},
      {{2u, 3u}, {2u, 9u}, 0},
      {{0x80000000u, 0u}, {1u, 0u}, 3},  // unsigned, not signed
      {{1u, 0x80000000u}, {1u, 1u}, 2},
      {package_version::latest(), {4294967295u, 4294967294u}, 2},
  };
  // One expected number drives all the operators: 2 and 3 mean a is greater, 1 equal, 0 smaller.
  // The operators have their own code apart from compare, so this keeps the two in agreement.
  for (const auto& c : cases) {
    const std::string name = printed(c.a) + " vs " + printed(c.b);
    EXPECT_EQ(c.a.compare(c.b), c.compare) << name;
    EXPECT_EQ(c.a == c.b, c.compare == 1) << name;
    EXPECT_EQ(c.a != c.b, c.compare != 1) << name;
    EXPECT_EQ(c.a > c.b, c.compare >= 2) << name;
    EXPECT_EQ(c.b < c.a, c.compare >= 2) << name;
    EXPECT_EQ(c.a < c.b, c.compare == 0) << name;
  }
}

TEST(PackageVersion, LatestOrdersAfterEveryOtherVersion) {
  // The last two cases each share one part with the latest version, so the order holds only if
  // both parts are weighed.
  for (const package_version& other :
       std::vector<package_version>{{0u, 0u}, {4294967295u, 0u}, {4294967294u, 4294967295u}}) {
    EXPECT_TRUE(other < package_version::latest()) << printed(other);
  }
}

TEST(PackageVersion, PrintAndReadRoundTrip) {
  for (const package_version& version : std::vector<package_version>{
           {0u, 0u}, {2u, 3u}, {10u, 45u}, {4294967295u, 0u}, package_version::latest()}) {
    const std::string text = printed(version);
    EXPECT_EQ(read(text), version) << text;
  }
  EXPECT_EQ(printed(package_version::latest()), "Latest");
  // The largest major alone isn't enough for the special word; the minor must be at the maximum
  // too.
  EXPECT_EQ(printed({4294967295u, 1u}), "4294967295.1");
  EXPECT_EQ(printed({2u, 3u, L"label"}), "2.3");
}

TEST(PackageVersion, ReadingWords) {
  // Starts from 7.7 rather than 0.0, so a case expecting 0.0 proves that the read assigned it.
  const package_version start(7u, 7u, L"kept");
  const struct {
    const char* text;
    package_version expected;
  } cases[] = {
      {"Latest", package_version::latest()},
      {"5", package_version::invalid()},  // no '.'
      {"1.2.3", {1u, 2u}},                // split at the first '.'
      {"  4.5 6.7", {4u, 5u}},            // one word, leading blanks skipped
      {".9", {0u, 9u}},
      {"x.y", {0u, 0u}},                       // not numbers: 0
      {"-1.2", {0u, 2u}},                      // a sign is not an unsigned number
      {"99999999999.1", {4294967295u, 1u}},    // too large: the largest value
      {"latest", package_version::invalid()},  // exact word only
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text, start), c.expected) << c.text;

  // The label stays for numbers and is emptied for the two named versions.
  EXPECT_EQ(read("1.2", start).label, L"kept");
  // Both named versions are assigned as whole objects, which replaces the label with their empty
  // one.
  EXPECT_TRUE(read("Latest", start).label.empty());
  EXPECT_TRUE(read("5", start).label.empty());
  // Nothing to read leaves the version as it was.
  EXPECT_EQ(read("   ", start), start);
}

TEST(PackageVersion, ConstructorReadsOneWordPerVersion) {
  // Extraction stops at the blank after the first word, so the second constructor continues in the
  // same stream where the first left off.
  std::istringstream in("2.3 Latest");
  const package_version first(in);
  const package_version second(in);
  EXPECT_EQ(first, package_version(2u, 3u));
  EXPECT_TRUE(first.label.empty());
  EXPECT_EQ(second, package_version::latest());
}

}  // namespace
