#include "updatelib/bramble/retailer/contained_path.h"

#include <gtest/gtest.h>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"

namespace {

TEST(BrambleContainedPath, NamesThatStayInsideTheBase) {
  const bramble::path base(L"/base/dir");
  const struct {
    const wchar_t* name;
    const wchar_t* joined;
    bool entry;  // names something below the base, so it may be written or removed
  } cases[] = {
      {L"a", L"/base/dir/a", true},
      {L"a/b", L"/base/dir/a/b", true},
      {L"a/../b", L"/base/dir/b", true},
      {L"a/b/../../c", L"/base/dir/c", true},
      {L"./a", L"/base/dir/a", true},
      {L"..a/b..", L"/base/dir/..a/b..", true},
      {L".hidden", L"/base/dir/.hidden", true},
      {L"a\\..\\b", L"/base/dir/a\\..\\b", true},  // appended as it is: one node on this system
      {L"a//../b", L"/base/dir/a/b", true},        // the append rules cancel ".." against the empty node
      // The base itself: fine to read or list, never to write or remove.
      {L"a/..", L"/base/dir", false},
      {L"", L"/base/dir", false},
      {L".", L"/base/dir", false},
      {L"./", L"/base/dir", false},
      {L"a/b/../..", L"/base/dir", false},
      {L"a\\..", L"/base/dir/a\\..", false},  // ".." once the back-slash is a separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::WideToNarrow(c.name));
    bramble::path joined = bramble::contained_path(base, c.name);
    EXPECT_EQ(joined.full_path(), c.joined);
    EXPECT_NO_THROW(bramble::check_contained(base, c.name));
    EXPECT_TRUE(bramble::is_contained(base, c.name));
    if (c.entry) {
      EXPECT_NO_THROW(bramble::check_contained_entry(base, c.name));
    } else {
      EXPECT_THROW(bramble::check_contained_entry(base, c.name), bramble::detailed_exception);
      EXPECT_THROW(bramble::contained_entry_file_path(base, c.name), bramble::detailed_exception);
    }
  }
}

TEST(BrambleContainedPath, NamesThatLeaveTheBaseAreRefused) {
  const bramble::path base(L"/base/dir");
  const wchar_t* refused[] = {
      L"..",
      L"../b",
      L"a/../..",
      L"a/b/../../..",
      L"/etc",
      L"/",
      L"x:\\evil",
      L"C:/x",
      L"x:",
      L"//server/share",
      L"\\\\server\\share",
      L"\\etc",
      L"..\\x",
      L"a\\..\\..\\x",
      L"x\\y/../..",
      L"a:b",
      // An empty segment is no directory level to the file system, so the
      // climbs after it leave the base even though they seem to cancel it.
      L"a//../..",
      L"a//../../etc",
      L"a/.//../..",
      L"a/b//../../..",
      L"a\\\\..\\..",
  };
  for (const wchar_t* name : refused) {
    SCOPED_TRACE(utils::WideToNarrow(name));
    EXPECT_THROW(bramble::check_contained(base, name), bramble::detailed_exception);
    EXPECT_THROW(bramble::contained_path(base, name), bramble::detailed_exception);
    EXPECT_THROW(bramble::contained_file_path(base, name), bramble::detailed_exception);
    EXPECT_THROW(bramble::check_contained_entry(base, name), bramble::detailed_exception);
    EXPECT_FALSE(bramble::is_contained(base, name));
  }
}

TEST(BrambleContainedPath, NamesThatOnlyClimbOnceNarrowedAreRefused) {
  const bramble::path base(L"/base/dir");
  const std::wstring refused[] = {
      std::wstring(L"..") + wchar_t(0x12F) + L"etc",  // low byte is '/'
      std::wstring(L"a") + wchar_t(0x12F) + L".." + wchar_t(0x12F) + L"..",
      std::wstring(L"..\0b", 4),                     // cut short to ".."
      std::wstring(L"..") + wchar_t(-209) + L"etc",  // low byte is '/' as well
  };
  for (const std::wstring& name : refused) {
    EXPECT_THROW(bramble::check_contained(base, name), bramble::detailed_exception);
  }
}

TEST(BrambleContainedPath, BytesWidenedFromUtf8AreAllowed) {
  // Names arrive widened one byte per character, so bytes 0x80..0xFF come as
  // the negative values -128..-1.
  const bramble::path base(L"/base/dir");
  const std::wstring names[] = {
      utils::NarrowToWide("caf\xC3\xA9"),
      utils::NarrowToWide("dir/\xE6\x97\xA5\xE6\x9C\xAC/file\xFF"),
      std::wstring(L"caf") + wchar_t(0xE9),
  };
  for (const std::wstring& name : names) {
    SCOPED_TRACE(utils::WideToNarrow(name));
    EXPECT_NO_THROW(bramble::check_contained(base, name));
    EXPECT_EQ(bramble::contained_file_path(base, name), L"/base/dir/" + name);
  }
}

TEST(BrambleContainedPath, RefusalNamesTheBaseAndTheName) {
  try {
    bramble::check_contained(bramble::path(L"/base"), L"../x");
    FAIL() << "no exception";
  } catch (const bramble::detailed_exception& e) {
    EXPECT_EQ(e.wdetails().at("base"), L"/base");
    EXPECT_EQ(e.wdetails().at("name"), L"../x");
  }
}

TEST(BrambleContainedPath, RelativeBaseWithItsOwnClimb) {
  // The base's own nodes are the caller's; only the name is judged.
  const bramble::path base(L"../tree");
  EXPECT_EQ(bramble::contained_path(base, L"a").full_path(), L"../tree/a");
  EXPECT_THROW(bramble::contained_path(base, L"../a"), bramble::detailed_exception);
}

}  // namespace
