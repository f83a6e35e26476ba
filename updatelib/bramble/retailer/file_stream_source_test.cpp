/*
 * Runs the folder source against real files in a temporary directory, with a recording hook
 * attached so that opens can be counted and their order checked. The fixture builds one source
 * over that directory; the tests lay out files with write_file and compare the source's answers
 * with what is on disk. Because of the hook, existence questions asked of the fixture's source go
 * through opened streams and not through the stat.
 */
#include "updatelib/bramble/retailer/file_stream_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <thread>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"

namespace {

namespace fs = std::filesystem;
using bramble::file_location;

// Parents are made first because an ofstream creates no folders. The temporary stream closes at
// the end of its statement, so the text is in the file when this returns.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Reads from the stream's current position to its end, so a second call on the same stream gives
// an empty text.
std::string read_all(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

class FileStreamSourceTest : public ::testing::Test {
 protected:
  FileStreamSourceTest()
      : root_(utils::NarrowToWide(dir_.path().string())),
        source_(root_, L"ignored", open_read_stream, &hook_) {}

  std::wstring full(const std::wstring& name) const { return root_ + L"/" + name; }

  // The order of these members matters: they are initialised as declared, root_ from the path of
  // dir_, and source_ from root_ and the address of hook_. It also destroys the source before the
  // hook it points to.
  testkit::TempDir dir_;
  std::wstring root_;
  brambletest::recording_hook hook_;
  file_stream_source source_;
};

TEST(FileStreamSourceNamesTest, NamesFollowTheRoot) {
  // Three spellings of one folder: the trailing slash and the "." step must vanish from the names
  // built on it.
  for (const wchar_t* root : {L"/w", L"/w/", L"/w/./"}) {
    const file_stream_source source(root, L"", open_read_stream, nullptr);
    EXPECT_EQ(source.file_name(L"a.dat"), L"/w/a.dat");
    EXPECT_EQ(source.name(), L"file|/w|");
    EXPECT_EQ(source.log_name(), source.name());
    EXPECT_EQ(source.root(), L"/w");
  }
}

TEST_F(FileStreamSourceTest, ReadsThroughTheHook) {
  // A missing file gives a stream in a failed state; a null pointer is kept for names that leave
  // the root.
  bramble::shared_ptr<std::istream> missing = source_.read_stream(file_location(L"a.dat"));
  ASSERT_NE(missing.get(), nullptr);
  EXPECT_FALSE(bramble::stream_ok(missing));
  EXPECT_EQ(hook_.calls,
            (std::vector<std::wstring>{L"before file " + full(L"a.dat"), L"after file " + full(L"a.dat")}));

  write_file(dir_.path() / "a.dat", "payload");
  bramble::shared_ptr<std::istream> present = source_.read_stream(file_location(L"a.dat"));
  ASSERT_TRUE(bramble::stream_ok(present));
  EXPECT_EQ(read_all(*present), "payload");

  // An absolute location is the library's own and is read as it stands.
  const std::wstring absolute = full(L"a.dat");
  // The true marks the location as absolute, which skips the containment check.
  EXPECT_EQ(read_all(*source_.read_stream(file_location(absolute, true))), "payload");
}

TEST_F(FileStreamSourceTest, NamesFromOutsideStayInsideTheRoot) {
  // In "a/../../b" the first ".." cancels "a" and the second climbs above the root, so looking at
  // the start of the name alone would not catch it.
  for (const wchar_t* name : {L"../escape.dat", L"/etc/passwd", L"a/../../b"}) {
    SCOPED_TRACE(utils::WideToNarrow(name));
    // Reads never throw: the name is absent here.
    EXPECT_FALSE(source_.read_stream(file_location(name)));
    EXPECT_FALSE(source_.exists(name, {L""}));
    EXPECT_EQ(source_.MD5(file_location(name)), L"");
    EXPECT_THROW(source_.file_name(name), bramble::detailed_exception);
    EXPECT_THROW(source_.write_stream(name), bramble::detailed_exception);
    EXPECT_THROW(source_.erase(std::wstring(name)), bramble::detailed_exception);
    EXPECT_THROW(source_.erase(std::list<std::wstring>{name}), bramble::detailed_exception);
    EXPECT_THROW(source_.rename(name, L"inside.dat"), bramble::detailed_exception);
    EXPECT_THROW(source_.rename(L"inside.dat", name), bramble::detailed_exception);
  }
  // The names are turned away before the hook is told, so no open was tried.
  EXPECT_TRUE(hook_.calls.empty());
}

TEST_F(FileStreamSourceTest, AReadThatWouldLeaveTheRootIsLogged) {
  testkit::TempDir logs;
  const std::string log = (logs.path() / "system.log").string();
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", log.c_str());
  // A thread of its own opens its log client with the file above.
  std::thread([&] { EXPECT_FALSE(source_.read_stream(file_location(L"../escape.dat"))); }).join();
  // The thread has been joined by now, so its log line was issued before the file is read.
  std::ifstream in(log);
  EXPECT_NE(read_all(in).find("Not reading ../escape.dat: the name leaves " + dir_.path().string()),
            std::string::npos);
}

TEST_F(FileStreamSourceTest, NamesOfTheRootItselfAreNeitherWrittenNorRemoved) {
  write_file(dir_.path() / "a" / "keep.dat", "x");
  // Spellings that come down to the root: "a/.." steps back out of "a", a backslash counts as a
  // separator, and a doubled slash as one.
  for (const wchar_t* name : {L"", L".", L"./", L"a/..", L"a\\..", L"a//.."}) {
    SCOPED_TRACE(utils::WideToNarrow(name));
    EXPECT_THROW(source_.write_stream(name), bramble::detailed_exception);
    EXPECT_THROW(source_.erase(std::wstring(name)), bramble::detailed_exception);
    EXPECT_THROW(source_.erase(std::list<std::wstring>{name}), bramble::detailed_exception);
    EXPECT_THROW(source_.rename(name, L"moved"), bramble::detailed_exception);
    EXPECT_THROW(source_.rename(L"a/keep.dat", name), bramble::detailed_exception);
    // Asking is allowed where changing is not: exists must answer without an exception.
    EXPECT_NO_THROW(source_.exists(name, {L""}));
  }
  // Guards against a rename that moves its valid source before it refuses the target.
  EXPECT_TRUE(fs::exists(dir_.path() / "a" / "keep.dat"));
  std::list<std::wstring> files;
  source_.file_list(L".", files);
  EXPECT_EQ(files, std::list<std::wstring>{L"a/keep.dat"}) << "the root itself is still listed";
}

TEST_F(FileStreamSourceTest, ExistsTriesTheFoldersInOrder) {
  write_file(dir_.path() / "catalogue" / "a.dat", "x");
  write_file(dir_.path() / "pkg" / "a.dat", "x");
  // The copy in "pkg" is there to show that the search ends at "catalogue": no event for it may
  // appear below.
  EXPECT_TRUE(source_.exists(L"a.dat", {L"", L"catalogue", L"pkg"}));
  // Stops at the first readable one.
  EXPECT_EQ(hook_.calls,
            (std::vector<std::wstring>{L"before file " + full(L"a.dat"), L"after file " + full(L"a.dat"),
                                       L"before file " + full(L"catalogue/a.dat"),
                                       L"after file " + full(L"catalogue/a.dat")}));
  EXPECT_FALSE(source_.exists(L"a.dat", {}));
  EXPECT_FALSE(source_.exists(L"a.dat", {L"", L"other"}));
}

TEST_F(FileStreamSourceTest, DigestOfAFile) {
  write_file(dir_.path() / "empty.dat", "");
  write_file(dir_.path() / "abc.dat", "abc");
  // An empty file has a digest of its own, so an empty result can stand for a failed read.
  EXPECT_EQ(source_.MD5(file_location(L"empty.dat")), L"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(source_.MD5(file_location(L"abc.dat")), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(source_.MD5(file_location(L"missing.dat")), L"");
  // One open for each digest asked, the missing file's included.
  EXPECT_EQ(hook_.opens(), 3u);

  // A read that breaks off part-way gives no digest, not that of a part.
  const file_stream_source breaking(root_, L"", brambletest::open_breaking_stream, nullptr);
  EXPECT_EQ(breaking.MD5(file_location(L"abc.dat")), L"");
}

TEST_F(FileStreamSourceTest, ListsFilesRelativeToTheRoot) {
  write_file(dir_.path() / "a.dat", "x");
  write_file(dir_.path() / "catalogue" / "b.xml", "y");
  // Folders are walked but not listed, so this one must leave no entry.
  fs::create_directories(dir_.path() / "empty");
  // An entry from before the call, to show that the list is appended to.
  std::list<std::wstring> files{L"kept"};
  source_.file_list(L".", files);
  // The order in which a directory yields its entries is not fixed, so it is sorted before
  // comparing.
  files.sort();
  EXPECT_EQ(files, (std::list<std::wstring>{L"a.dat", L"catalogue/b.xml", L"kept"}));

  std::list<std::wstring> below;
  source_.file_list(L"catalogue", below);
  // The names stay relative to the root, not to the folder that was asked for.
  EXPECT_EQ(below, (std::list<std::wstring>{L"catalogue/b.xml"}));
}

TEST_F(FileStreamSourceTest, WritesRenamesAndErases) {
  {
    // The inner block destroys the stream at its end, which flushes and closes the file before it
    // is renamed and read back.
    bramble::shared_ptr<std::ostream> out = source_.write_stream(L"new.dat");
    ASSERT_TRUE(bramble::stream_ok(out));
    *out << "written";
  }
  source_.rename(L"new.dat", L"renamed.dat");
  EXPECT_FALSE(fs::exists(dir_.path() / "new.dat"));
  EXPECT_EQ(read_all(*source_.read_stream(file_location(L"renamed.dat"))), "written");

  // No folder is made for a write.
  EXPECT_FALSE(bramble::stream_ok(source_.write_stream(L"no/such/folder.dat")));

  source_.erase(std::wstring(L"renamed.dat"));
  EXPECT_FALSE(fs::exists(dir_.path() / "renamed.dat"));
  EXPECT_NO_THROW(source_.erase(std::wstring(L"renamed.dat")));

  write_file(dir_.path() / "one.dat", "1");
  write_file(dir_.path() / "two.dat", "2");
  source_.erase(std::list<std::wstring>{L"one.dat", L"two.dat"});
  EXPECT_FALSE(fs::exists(dir_.path() / "one.dat"));
  EXPECT_FALSE(fs::exists(dir_.path() / "two.dat"));
}

}  // namespace
