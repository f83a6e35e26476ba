/*
 * Checks the catalogue parser, the file check value, the comparison of entry sets and the restart
 * index, mostly on files written to a sandbox. The parser tests describe a catalogue with the
 * builder, often with one part changed, write it to the fixture's file and compare the cause that
 * comes back. A cause without a value means success, so a wrong product, whose cause is 0, stays
 * distinct from a successful parse. Each test gets a new fixture and with it its own sandbox.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/mirrorbuilder/MirrorBuilder.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/mirror/Catalogue.h"
#include "updated/mirror/RestartIndex.h"

namespace {

namespace fs = std::filesystem;
using namespace refresh::mirror;

constexpr const char* kProduct = "{1A1B1C1D-2222-4333-8444-555555555555}";

struct CatalogueTest : ::testing::Test {
  testkit::SandboxRoot root;
  fs::path file = root.path() / "catalogue.cid";

  // The matching product stands second in the list, so a parser that looked only at the first
  // would fail.
  ParsedCatalogue parse(const mirrorbuilder::Catalogue& catalogue) {
    EXPECT_TRUE(mirrorbuilder::write(file, catalogue));
    return parseCatalogue(file, {"{00000000-0000-0000-0000-000000000000}", kProduct});
  }
  static mirrorbuilder::Catalogue withRecord(mirrorbuilder::Record record) {
    mirrorbuilder::Catalogue catalogue;
    catalogue.product = kProduct;
    catalogue.records.push_back(std::move(record));
    return catalogue;
  }
};

// length is the number written in the record, fieldBytes the path bytes that really follow it; a
// whole record has a length 8 greater.
struct LengthCase {
  const char* name;
  std::uint32_t length;
  std::size_t fieldBytes;
  bool damaged;
};

TEST_F(CatalogueTest, RecordLengthsBelowAPathOrAbove1024PathBytesMakeTheCatalogueDamaged) {
  const LengthCase cases[] = {
      {"the end of the list", 0, 0, false},       {"one byte", 1, 0, true},
      {"seven bytes", 7, 0, true},                {"numbers without a path", 8, 0, true},
      {"a path of only its end byte", 9, 1, true}, {"a path of 1024 bytes", 8 + 1024, 1024, false},
      {"a path of 1025 bytes", 8 + 1025, 1025, true},
  };
  for (const LengthCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string field(row.fieldBytes, 'a');
    // The last path byte is the end byte, so 1024 bytes hold 1023 letters, and the record of
    // length 9 has an empty path and fails as illegal rather than by its length.
    if (!field.empty()) field.back() = '\0';
    mirrorbuilder::Record record{row.length, 5, 6, field};
    auto catalogue = withRecord(record);
    // A length of 0 ends the list: the record's remaining bytes are never read.
    const ParsedCatalogue parsed = parse(catalogue);
    if (row.damaged) {
      EXPECT_EQ(parsed.cause, kCatalogueDamaged);
      EXPECT_TRUE(parsed.entries.empty());
    } else {
      EXPECT_FALSE(parsed.cause);
      EXPECT_EQ(parsed.entries.size(), row.length == 0 ? 0u : 1u);
    }
  }
}

TEST_F(CatalogueTest, TheHeaderIsCheckedFieldByField) {
  struct HeaderCase {
    const char* name;
    void (*damage)(mirrorbuilder::Catalogue&);
    std::optional<int> cause;
  };
  // Two rows change only the case of a GUID and still have to parse. The last row leaves out the
  // end of the list, so the parser runs out of bytes where a length is due.
  const HeaderCase cases[] = {
      {"another kind", [](auto& c) { c.kind = "{99999999-2222-4333-8444-555555555555}"; }, kCatalogueDamaged},
      {"the kind in lower case", [](auto& c) { c.kind = "{6b1f0c52-93e4-4d7a-a0c8-2e5f71b9d346}"; }, std::nullopt},
      {"version 2", [](auto& c) { c.version = 2; }, kCatalogueDamaged},
      {"a reserved byte set", [](auto& c) { c.reserved = 1; }, kCatalogueDamaged},
      {"another product", [](auto& c) { c.product = "{77777777-2222-4333-8444-555555555555}"; }, kCatalogueWrongProduct},
      {"the product in lower case", [](auto& c) { c.product = "{1a1b1c1d-2222-4333-8444-555555555555}"; }, std::nullopt},
      {"another marker", [](auto& c) { c.marker = 85; }, kCatalogueDamaged},
      {"no end of the list", [](auto& c) { c.terminated = false, c.checked = false; }, kCatalogueDamaged},
  };
  for (const HeaderCase& row : cases) {
    SCOPED_TRACE(row.name);
    auto catalogue = withRecord({std::nullopt, 3, 4, "a.txt"});
    row.damage(catalogue);
    EXPECT_EQ(parse(catalogue).cause, row.cause);
  }
}

TEST_F(CatalogueTest, AShortKindIsDamagedAndAMissingFileUnreadable) {
  // Nine bytes of a 39-byte field end without a read error, hence damaged, not unreadable.
  std::ofstream(file, std::ios::binary) << "{6B1F0C52";
  EXPECT_EQ(parseCatalogue(file, {kProduct}).cause, kCatalogueDamaged);
  EXPECT_EQ(parseCatalogue((root.path() / "absent").string(), {kProduct}).cause, kCatalogueUnreadable);
}

TEST_F(CatalogueTest, PathsAreSlashedAndTrimmedDotDotIsDamagedAndDsStoreSkipped) {
  mirrorbuilder::Catalogue catalogue;
  catalogue.product = kProduct;
  catalogue.directories = {"Contents\\Resources", "Contents"};
  catalogue.records = {{std::nullopt, 1, 2, "\\Contents\\Resources\\a.txt/"},
                       {std::nullopt, 3, 4, "Contents/.ds_store"},
                       {std::nullopt, 5, 6, "Contents/b.txt"}};
  ParsedCatalogue parsed = parse(catalogue);
  ASSERT_FALSE(parsed.cause);
  EXPECT_EQ(parsed.directories, (std::vector<std::string>{"Contents/Resources", "Contents"}));
  ASSERT_EQ(parsed.entries.size(), 2u);
  // b comes before R only because case is ignored; by byte value R would be first.
  EXPECT_EQ(parsed.entries.begin()->path, "Contents/b.txt");
  EXPECT_EQ(std::next(parsed.entries.begin())->path, "Contents/Resources/a.txt");

  // The third path is an ordinary name, refused because the parser looks for two dots anywhere.
  for (const char* escape : {"Contents/../../etc/passwd", "..", "a..b"}) {
    SCOPED_TRACE(escape);
    EXPECT_EQ(parse(withRecord({std::nullopt, 1, 2, escape})).cause, kCatalogueDamaged);
  }
  catalogue.records.clear();
  catalogue.directories = {"Contents/../x"};
  EXPECT_EQ(parse(catalogue).cause, kCatalogueDamaged);
}

TEST_F(CatalogueTest, TheStoredCheckValueCoversEveryByteBeforeIt) {
  const auto bytes = mirrorbuilder::encode(withRecord({std::nullopt, 3, 4, "a.txt"}));
  const auto writeBytes = [&](const std::vector<std::uint8_t>& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  };
  writeBytes(bytes);
  const FileCheck whole = verifyFile(file, true);
  EXPECT_FALSE(whole.cause);
  EXPECT_EQ(whole.size, bytes.size());
  EXPECT_EQ(verifyFile(file, false).checksum, keyedCheckValue(bytes.data(), bytes.size()));
  // Flips a bit in the first byte, a middle byte and the last byte before the four of the check
  // value.
  for (std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 5}) {
    SCOPED_TRACE(at);
    auto changed = bytes;
    changed[at] ^= 0x01;
    writeBytes(changed);
    EXPECT_EQ(verifyFile(file, true).cause, kCatalogueDamaged);
  }
  // Three bytes cannot hold the four of a check value.
  writeBytes({1, 2, 3});
  EXPECT_EQ(verifyFile(file, true).cause, kCatalogueDamaged);
  EXPECT_EQ(verifyFile((root.path() / "absent").string(), true).cause, kCatalogueUnreadable);
}

TEST_F(CatalogueTest, EntriesCompareByPathIgnoringCaseThenSizeThenCheckValue) {
  EntrySet installed{{"A.txt", 1, 2}, {"b.txt", 3, 4}, {"c.txt", 5, 6}};
  EntrySet fresh{{"a.TXT", 1, 2}, {"b.txt", 3, 5}, {"c.txt", 5, 6}};
  EntrySet common, rest;
  // a.TXT equals A.txt and c.txt matches, but b.txt has check value 5 against 4 and lands in the
  // rest.
  EXPECT_FALSE(compareEntries(fresh, installed, common, rest));
  EXPECT_EQ(common.size(), 2u);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest.begin()->checksum, 5u);
  EntrySet same, none;
  EXPECT_TRUE(compareEntries(installed, installed, same, none));
}

TEST_F(CatalogueTest, TheRestartIndexIsReadUpToItsFirstDamagedLine) {
  const fs::path index = root.path() / kRestartIndexName;
  // The comma in the first path has to come back as part of the path, not be taken for a
  // separator.
  for (const CatalogueEntry& entry : {CatalogueEntry{"a,b.txt", 1, 2}, CatalogueEntry{"c.txt", 3, 4}})
    ASSERT_TRUE(appendRestartIndex(index, entry));
  EXPECT_EQ(fs::status(index).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The line for d.txt has no number for its size, so reading ends there and the well-formed line
  // for e.txt is not taken.
  std::ofstream(index, std::ios::app) << "d.txt,x,5\n" << "e.txt,6,7\n";
  EntrySet read;
  ASSERT_TRUE(readRestartIndex(index, read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.begin()->path, "a,b.txt");
  EXPECT_EQ(read.begin()->checksum, 2u);
  EXPECT_EQ(read.begin()->size, 1u);

  // A path of 1048 bytes yields no entry, yet the result is true; the absent file below gives
  // false.
  std::ofstream(index, std::ios::trunc) << std::string(1048, 'x') << ",1,2\n";
  read.clear();
  EXPECT_TRUE(readRestartIndex(index, read));
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(readRestartIndex((root.path() / "absent").string(), read));
}

}  // namespace
