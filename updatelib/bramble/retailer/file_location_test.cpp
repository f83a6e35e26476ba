/*
 * Tests how file_location recognises content-addressed names and resolves paths, and how
 * file_to_sync derives names, adds sizes, prints itself and refuses paths outside the root. Most
 * cases are built from one 32-digit digest, varied by a single feature at a time.
 */
#include "updatelib/bramble/retailer/file_location.h"

#include <gtest/gtest.h>

#include <sstream>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/file_to_sync.h"

namespace {

// With "xdat" appended this makes 36 characters, the shortest length accepted as a CDN name.
const std::wstring kDigest = L"0123456789abcdef0123456789abcdef";

TEST(BrambleFileLocation, CdnNames) {
  const struct {
    std::wstring location;
    bool cdn;
  } cases[] = {
      {kDigest + L"xdat", true},
      {kDigest + L"x.xml", true},
      {L"dir/sub/" + kDigest + L"xdat", true},
      {L"dir\\" + kDigest + L"xdat", true},
      {kDigest + L"xda", false},  // 35 characters
      {L"0123456789ABCDEF0123456789abcdef"
       L"xdat",
       false},                     // upper-case digit
      {kDigest + L"ydat", false},  // 33rd is not 'x'
      {L"g123456789abcdef0123456789abcdef"
       L"xdat",
       false},                           // not hexadecimal
      {kDigest + L"xdat/plain", false},  // only the base name counts
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::WideToNarrow(c.location));
    const bramble::file_location location(c.location);
    EXPECT_EQ(location.is_CDN_name(), c.cdn);
    // A name that fails the test must give an empty digest, not its first 32 characters.
    EXPECT_EQ(location.MD5_part(), c.cdn ? kDigest : L"");
  }
}

TEST(BrambleFileLocation, Md5MetadataNames) {
  const struct {
    std::wstring location;
    bool metadata;
  } cases[] = {
      {kDigest + L"x.xml", true},     {L"catalogue/" + kDigest + L"xabc.xml", true},
      {kDigest + L"x.XML", false},    {kDigest + L"x.dat", false},
      {kDigest + L"xxml", false},                             // no '.' at all
      {kDigest + L"x.xml.gz", false}, {L"plain.xml", false},  // not a CDN name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bramble::file_location(c.location).is_MD5_metadata(), c.metadata)
        << utils::WideToNarrow(c.location);
  }
}

TEST(BrambleFileLocation, PathName) {
  const bramble::path root(L"/warehouse");
  const bramble::file_location relative(L"sub\\file.xml");
  // The stored text already has the converted slash, before any root is applied.
  EXPECT_EQ(relative.location(), L"sub/file.xml");
  EXPECT_EQ(relative.path_name(root), L"/warehouse/sub/file.xml");
  const bramble::file_location absolute(L"/elsewhere/file", true);
  EXPECT_EQ(absolute.path_name(root), L"/elsewhere/file");
  // Absolute locations are the library's own and stay allowed.
  EXPECT_EQ(absolute.contained_path_name(root), L"/elsewhere/file");
  EXPECT_EQ(relative.contained_path_name(root), L"/warehouse/sub/file.xml");
  // A relative location that climbs above the root must throw, not resolve.
  EXPECT_THROW(bramble::file_location(L"../outside").contained_path_name(root), bramble::detailed_exception);
}

TEST(BrambleFileToSync, Names) {
  const bramble::file_to_sync cdn(kDigest + L"xdat", 10);
  EXPECT_EQ(cdn.MD5(), kDigest);
  EXPECT_EQ(cdn.base_name(), kDigest + L"xdat");
  EXPECT_EQ(cdn.XML_file_name(), kDigest + L"xdat.xml");
  // A name shorter than a digest comes back whole.
  EXPECT_EQ(bramble::file_to_sync(L"short", 1).MD5(), L"short");

  const struct {
    const wchar_t* ext;
    bool has;
  } extensions[] = {{L"", true},
                    {L"dat", true},
                    {L".dat", false},
                    {L"xdat", true},
                    {L"at", true},
                    {L"xml", false},
                    {L"a-longer-extension-than-the-whole-name-itself", false}};
  // The match is on the plain ending of a name that closes in "xdat": "at" matches, while ".dat"
  // does not, as there is no dot. The last case is longer than the 36-character name and must
  // simply be false.
  for (const auto& e : extensions) EXPECT_EQ(cdn.has_extention(e.ext), e.has) << utils::WideToNarrow(e.ext);
}

TEST(BrambleFileToSync, SizesAndPrinting) {
  const bramble::file_to_sync a(L"a", 10), b(L"b\u00E9", 0), big(L"c", 5'000'000'000ull);
  EXPECT_EQ(a.add_size_to(5), 15u);
  // The sum starts from a 64-bit zero, and 10 + 0 + 5,000,000,000 would not fit in 32 bits.
  EXPECT_EQ(std::uint64_t{0} + a + b + big, 5'000'000'010ull);

  std::ostringstream out;
  out << a << "|" << b << "|" << big;
  // The size follows the name without a separator and is left out when zero; U+00E9 prints as the
  // single byte E9.
  EXPECT_EQ(out.str(), "a10|b\xE9|c5000000000");
}

TEST(BrambleFileToSync, PathNameStaysBelowTheRoot) {
  const bramble::path root(L"/warehouse/metadata");
  EXPECT_EQ(bramble::file_to_sync(kDigest + L"xdat", 1).path_name(root),
            L"/warehouse/metadata/" + kDigest + L"xdat");
  // Climbing with slashes, an absolute path and climbing with a back-slash must each be refused.
  for (const wchar_t* name : {L"../../etc/passwd", L"/etc/passwd", L"..\\x"}) {
    EXPECT_THROW(bramble::file_to_sync(name, 1).path_name(root), bramble::detailed_exception)
        << utils::WideToNarrow(name);
  }
}

}  // namespace
