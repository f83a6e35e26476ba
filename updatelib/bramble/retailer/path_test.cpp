/*
 * Checks how path text is parsed, joined, compared and turned into real directories. The parsing
 * and append tests look at the node list as well as the text, because different lists can print
 * alike. The creation tests work in a temporary directory.
 */
#include "updatelib/bramble/retailer/path.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <list>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace {

using Nodes = std::list<std::wstring>;

TEST(BramblePath, Parsing) {
  const struct {
    const wchar_t* text;
    const wchar_t* root;
    Nodes nodes;
    const wchar_t* full;
  } cases[] = {
      {L"/usr/local", L"/", {L"usr", L"local"}, L"/usr/local"},
      {L"C:\\dir\\file", L"C:/", {L"dir", L"file"}, L"C:/dir/file"},
      {L"//srv/share/a", L"//srv/share/", {L"a"}, L"//srv/share/a"},
      {L"//srv/share", L"//srv/share/", {L""}, L"//srv/share/"},
      {L"//srv", L"//srv/", {L""}, L"//srv/"},
      {L"a/./b/../c", L"", {L"a", L"c"}, L"a/c"},
      {L"../x", L"", {L"..", L"x"}, L"../x"},
      {L"/", L"/", {L""}, L"/"},
      {L"a//b/", L"", {L"a", L"", L"b", L""}, L"a/b"},
      {L"", L"", {L""}, L""},
      {L"/a/../..", L"/", {L".."}, L"/.."},
      {L"../../a/..", L"", {L"..", L".."}, L"../.."},
      {L"x:", L"x:/", {L""}, L"x:/"},
      {L"a", L"", {L"a"}, L"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::WideToNarrow(c.text));
    const bramble::path p(c.text);
    EXPECT_EQ(p.root(), c.root);
    EXPECT_EQ(p.nodes(), c.nodes);
    EXPECT_EQ(p.full_path(), c.full);
    // Repeats the constructor's first two steps by hand, so the free function and the class must
    // agree on the root.
    const auto [root, rest] = bramble_system::split_path(bramble_system::path_name_to_posix(c.text));
    EXPECT_EQ(root, c.root);
  }
}

// No slash is put before the name when the text is empty or already ends with one, and the empty
// node left by a trailing slash adds nothing.
TEST(BramblePath, FilePathOfAnEmptyPathIsTheNameAlone) {
  EXPECT_EQ(bramble::path(L"").file_path(L"name"), L"name");
  EXPECT_EQ(bramble::path(L"/").file_path(L"name"), L"/name");
  EXPECT_EQ(bramble::path(L"/a/b/").file_path(L"name"), L"/a/b/name");
}

TEST(BramblePath, AppendKeepsLeadingClimbsAndBackSlashes) {
  const struct {
    const wchar_t* base;
    const wchar_t* appended;
    Nodes nodes;
  } cases[] = {
      {L"/x/y", L"../b", {L"x", L"y", L"..", L"b"}},
      {L"/x/y", L"a/../b", {L"x", L"y", L"b"}},
      {L"/x/y", L"", {L"x", L"y"}},
      {L"/x", L"a\\b", {L"x", L"a\\b"}},
      {L"/x", L"/abs", {L"x", L"", L"abs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::WideToNarrow(c.appended));
    bramble::path p(c.base);
    p.append(c.appended);
    EXPECT_EQ(p.nodes(), c.nodes);
    // The root must survive every append, even of "/abs", whose leading slash only becomes an
    // empty node.
    EXPECT_EQ(p.root(), L"/");
  }
}

TEST(BramblePath, EqualityComparesRootAndNodesExactly) {
  // "a//b" holds an extra empty node, so the paths differ although their full text is the same.
  EXPECT_FALSE(bramble::path(L"a/b") == bramble::path(L"a//b"));
  EXPECT_EQ(bramble::path(L"a/b").full_path(), bramble::path(L"a//b").full_path());
  EXPECT_TRUE(bramble::path(L"a\\b") == bramble::path(L"a/b"));
  EXPECT_FALSE(bramble::path(L"/a") == bramble::path(L"a"));
  EXPECT_FALSE(bramble::path(L"/A") == bramble::path(L"/a"));
}

TEST(BramblePath, CopiesAreIndependent) {
  bramble::path a(L"/x");
  bramble::path b = a;
  // The two share their data until this append gives b its own copy. The assignment below makes
  // them share again, so the second append has to separate them once more.
  b.append(L"y");
  EXPECT_EQ(a.full_path(), L"/x");
  EXPECT_EQ(b.full_path(), L"/x/y");
  a = b;
  b.append(L"z");
  EXPECT_EQ(a.full_path(), L"/x/y");
}

TEST(BramblePath, CreateMakesEveryLevel) {
  testkit::TempDir tmp;
  const std::wstring base = utils::NarrowToWide(tmp.path().string());
  // The doubled and the trailing slash give empty nodes, which must not count as directories to
  // make.
  bramble::path p(base + L"/a//b/");
  p.create();
  EXPECT_TRUE(boost::filesystem::is_directory(tmp.path().string() + "/a/b"));
  p.create();  // existing levels are fine

  // An empty root with a single empty node leaves no level to make, and that must not be an error.
  bramble::path relative(L"");
  EXPECT_NO_THROW(relative.create());
}

TEST(BramblePath, CreateNamesTheFirstLevelThatFailed) {
  testkit::TempDir tmp;
  // A regular file stands where the first missing level would need a directory, so the message
  // must name it and not "sub" or "deeper" below it.
  std::ofstream(tmp.path() / "file") << "x";
  const std::wstring base = utils::NarrowToWide(tmp.path().string());
  bramble::path p(base + L"/file/sub/deeper");
  try {
    p.create();
    // Reached only if create returns normally; FAIL records a fatal failure and leaves the test.
    FAIL() << "no exception";
  } catch (const bramble::path_exception& e) {
    EXPECT_EQ(std::string(e.what()), "Couldn't create directory " + tmp.path().string() + "/file");
  }
}

TEST(BramblePathNames, ExtendPath) {
  EXPECT_EQ(bramble_system::extend_path(L"", L"b"), L"b");
  EXPECT_EQ(bramble_system::extend_path(L"a", L"b"), L"a/b");
  EXPECT_EQ(bramble_system::extend_path(L"a/", L"b"), L"a/b");
  // An empty second part still gets the separator, so the result ends with a slash.
  EXPECT_EQ(bramble_system::extend_path(L"a", L""), L"a/");
}

}  // namespace
