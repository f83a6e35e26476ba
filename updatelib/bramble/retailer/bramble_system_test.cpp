/*
 * Runs the file-system functions against real files in a temporary tree and checks the result with
 * Boost filesystem and plain streams, so the library is not its own witness. The fixture builds
 * the tree: its helpers take names relative to the root and give a wide path for the library or a
 * narrow one for the direct checks. Links, a pipe, missing paths and names that climb out of a
 * directory cover the edge cases. GoogleTest makes a new fixture for each test, so no test depends
 * on files left by another. The host name test needs no tree and stands outside the fixture.
 */
#include "updatelib/bramble/retailer/bramble_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <set>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/DirectoryIterator.h"
#include "updatelib/bramble/retailer/exception.h"

namespace fs = boost::filesystem;

namespace {

// A temporary tree; paths are handed to the library as wide texts.
class BrambleSystem : public ::testing::Test {
 protected:
  std::wstring at(const std::string& relative) const {
    return utils::NarrowToWide(tmp_.path().string() + "/" + relative);
  }
  std::string native(const std::string& relative) const { return tmp_.path().string() + "/" + relative; }
  // Creates the parents first, so a test can name a nested file straight away. The unnamed stream
  // is destroyed at the end of its statement, which flushes and closes the file before the test
  // goes on.
  void write(const std::string& relative, const std::string& contents) const {
    fs::create_directories(fs::path(native(relative)).parent_path());
    std::ofstream(native(relative), std::ios::binary) << contents;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(native(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testkit::TempDir tmp_;
};

TEST_F(BrambleSystem, MakeDirectory) {
  EXPECT_TRUE(bramble_system::make_directory(at("a/b/c")));
  EXPECT_TRUE(fs::is_directory(native("a/b/c")));
  // A second call finds the whole path in place and must still succeed; the next one repeats this
  // with a trailing separator.
  EXPECT_TRUE(bramble_system::make_directory(at("a/b/c")));
  EXPECT_TRUE(bramble_system::make_directory(at("a/b/")));
  write("file", "x");
  // A regular file stands where a parent directory is needed, so creation fails. In the next case
  // the path itself exists, but being a file it does not count as a made directory.
  EXPECT_FALSE(bramble_system::make_directory(at("file/sub")));
  EXPECT_FALSE(bramble_system::make_directory(at("file")));
}

TEST_F(BrambleSystem, DeleteFile) {
  write("f", "x");
  bramble_system::delete_file(at("f"));
  EXPECT_FALSE(fs::exists(native("f")));
  EXPECT_NO_THROW(bramble_system::delete_file(at("f")));  // missing is no error
  fs::create_directories(native("empty"));
  bramble_system::delete_file(at("empty"));
  EXPECT_FALSE(fs::exists(native("empty")));
  // Removal is not recursive: a directory that still holds a file is refused with an exception.
  write("full/f", "x");
  EXPECT_THROW(bramble_system::delete_file(at("full")), fs::filesystem_error);
}

TEST_F(BrambleSystem, CopyFailsOverAnExistingTarget) {
  // The length is passed because the text holds a zero byte; without it the string would end after
  // "bin". The eight bytes are three letters, the zero, three letters and 0xFF.
  write("from", std::string("bin\0ary\xFF", 8));
  bramble_system::copy_file(at("from"), at("to"));
  EXPECT_EQ(read("to"), read("from"));
  write("from", "changed");
  EXPECT_THROW(bramble_system::copy_file(at("from"), at("to")), fs::filesystem_error);
  // The refused copy must leave the earlier contents in place, not the text "changed" or an
  // emptied file.
  EXPECT_EQ(read("to"), std::string("bin\0ary\xFF", 8));
  EXPECT_THROW(bramble_system::copy_file(at("missing"), at("other")), fs::filesystem_error);
}

TEST_F(BrambleSystem, RenameReplacesTheTarget) {
  write("from", "new");
  write("to", "old");
  bramble_system::rename_file(at("from"), at("to"));
  EXPECT_FALSE(fs::exists(native("from")));
  EXPECT_EQ(read("to"), "new");
  EXPECT_THROW(bramble_system::rename_file(at("missing"), at("to")), fs::filesystem_error);
  // A rename that fails for want of a source must not have removed the target first.
  EXPECT_EQ(read("to"), "new");
}

TEST_F(BrambleSystem, HardLinks) {
  write("payload", "12345");
  fs::create_hard_link(native("payload"), native("link"));
  EXPECT_EQ(bramble_system::file_size(at("link")), 5u);

  // Renaming one link onto another of the same file changes nothing.
  bramble_system::rename_file(at("payload"), at("link"));
  EXPECT_TRUE(bramble_system::file_exists(at("payload")));
  EXPECT_TRUE(bramble_system::file_exists(at("link")));

  // A copy is a file of its own; deleting one link leaves the other.
  bramble_system::copy_file(at("link"), at("copy"));
  // Writing truncates the existing file instead of replacing it, so the new text shows through the
  // other link, while the copy keeps "12345".
  write("payload", "changed");
  EXPECT_EQ(read("link"), "changed");
  EXPECT_EQ(read("copy"), "12345");
  bramble_system::delete_file(at("payload"));
  EXPECT_EQ(read("link"), "changed");
  // Two names shared the file; after one is deleted the count is back to one.
  EXPECT_EQ(fs::hard_link_count(native("link")), 1u);
}

TEST_F(BrambleSystem, ExistenceAndSize) {
  write("f", std::string(1000, 'z'));
  fs::create_directories(native("d"));
  fs::create_symlink(native("f"), native("link-to-f"));
  fs::create_symlink(native("nothing"), native("dangling"));
  EXPECT_TRUE(bramble_system::file_exists(at("f")));
  EXPECT_TRUE(bramble_system::file_exists(at("d")));
  EXPECT_TRUE(bramble_system::file_exists(at("link-to-f")));
  // The link itself exists, but the status is taken from its target, which does not.
  EXPECT_FALSE(bramble_system::file_exists(at("dangling")));
  EXPECT_FALSE(bramble_system::file_exists(at("missing")));
  // Using a regular file as a directory counts as not found, not as an error to throw.
  EXPECT_FALSE(bramble_system::file_exists(at("f/below-a-file")));

  EXPECT_EQ(bramble_system::file_size(at("f")), 1000u);
  // The size is that of the target, 1000 bytes, not of the link.
  EXPECT_EQ(bramble_system::file_size(at("link-to-f")), 1000u);
  EXPECT_THROW(bramble_system::file_size(at("missing")), fs::filesystem_error);
  EXPECT_THROW(bramble_system::file_size(at("d")), fs::filesystem_error);
}

TEST_F(BrambleSystem, StreamsReportFailureInTheirState) {
  EXPECT_FALSE(bramble::stream_ok(bramble_system::read_stream(at("missing"))));
  // Opening for writing creates the file but not its missing parent directories.
  EXPECT_FALSE(bramble::stream_ok(bramble_system::write_stream(at("no/such/dir/file"))));
  fs::create_directories(native("dir"));
  EXPECT_FALSE(bramble::stream_ok(bramble_system::read_stream(at("dir"))));
  EXPECT_FALSE(bramble::stream_ok(bramble_system::write_stream(at("dir"))));

  {
    // The block ends the stream's life, so its bytes are flushed to disk before the file is read
    // back further down.
    auto out = bramble_system::write_stream(at("data"));
    ASSERT_TRUE(bramble::stream_ok(out));
    *out << std::string("a\r\nb\0c", 6);
  }
  {
    auto out = bramble_system::write_stream(at("short"));
    *out << "long contents";
  }
  // The returned stream is dropped at once: opening alone empties the file, without a single
  // write.
  bramble_system::write_stream(at("short"));  // truncates
  EXPECT_EQ(read("short"), "");

  auto in = bramble_system::read_stream(at("data"));
  ASSERT_TRUE(bramble::stream_ok(in));
  std::string contents(std::istreambuf_iterator<char>(*in), {});
  EXPECT_EQ(contents, std::string("a\r\nb\0c", 6));  // binary: bytes unchanged
}

TEST_F(BrambleSystem, BytesOfAWidenedNameReachTheFileSystemUnchanged) {
  // The last two bytes are one accented letter in UTF-8. Widening turns each byte into a character
  // of its own, so the five bytes become five wide characters and narrowing gives the same five
  // back.
  const std::string utf8 = "caf\xC3\xA9";
  write(utf8, "x");
  EXPECT_TRUE(bramble_system::file_exists(at(utf8)));
  std::list<std::wstring> files, dirs;
  bramble_system::files_in_directory(utils::NarrowToWide(tmp_.path().string()), files, dirs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(utils::WideToNarrow(files.front()), native(utf8));
}

TEST_F(BrambleSystem, ListingADirectory) {
  write("file", "x");
  fs::create_directories(native("sub"));
  fs::create_symlink(native("file"), native("link"));
  fs::create_symlink(native("sub"), native("dirlink"));
  fs::create_symlink(native("gone"), native("dangling"));
  // A pipe is neither a regular file nor a directory; it stands for the other kinds of entry,
  // which belong in the file list.
  ASSERT_EQ(mkfifo(native("pipe").c_str(), 0600), 0);

  std::list<std::wstring> files{L"kept"}, dirs;
  bramble_system::files_in_directory(utils::NarrowToWide(tmp_.path().string()), files, dirs);
  // The order of directory entries is unspecified, so the lists are compared as sets.
  const std::set<std::wstring> fileSet(files.begin(), files.end()), dirSet(dirs.begin(), dirs.end());
  EXPECT_EQ(files.front(), L"kept");  // appended to, never cleared
  EXPECT_EQ(fileSet, (std::set<std::wstring>{L"kept", at("file"), at("link"), at("pipe")}));
  EXPECT_EQ(dirSet, (std::set<std::wstring>{at("sub"), at("dirlink")}));

  // A missing directory is an error, not an empty listing.
  EXPECT_THROW(bramble_system::files_in_directory(at("missing"), files, dirs), fs::filesystem_error);
}

TEST_F(BrambleSystem, ListingATreeGoesLevelByLevel) {
  write("top", "x");
  write("a/one", "x");
  write("b/two", "x");
  write("a/deep/three", "x");
  fs::create_directories(native("b/empty"));

  std::list<std::wstring> files;
  bramble_system::files_in_directory_and_subdirectories(utils::NarrowToWide(tmp_.path().string()), files);
  const std::vector<std::wstring> list(files.begin(), files.end());
  // Four files are expected from the whole tree: b/empty is visited but adds nothing.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], at("top"));
  // Only the order of the levels is fixed. Whether a or b is visited first depends on the
  // directory, so positions 1 and 2 are compared as a set, while a/deep/three, one level further
  // down, has to come last.
  EXPECT_EQ(std::set<std::wstring>(list.begin() + 1, list.begin() + 3),
            (std::set<std::wstring>{at("a/one"), at("b/two")}));
  EXPECT_EQ(list[3], at("a/deep/three"));
}

TEST_F(BrambleSystem, IsEmpty) {
  fs::create_directories(native("empty"));
  write("full/f", "x");
  EXPECT_TRUE(bramble_system::is_empty(at("empty")));
  EXPECT_FALSE(bramble_system::is_empty(at("full")));
  // Caught by hand rather than with EXPECT_THROW, so that the message and the details can be
  // checked too.
  try {
    bramble_system::is_empty(at("missing"));
    FAIL() << "no exception";
  } catch (const bramble::detailed_exception& e) {
    EXPECT_STREQ(e.what(), "[DetailedException: Unable to open directory ]");
    EXPECT_TRUE(e.details().empty());
  }
}

TEST_F(BrambleSystem, DirectoryIteratorDeliversDotEntries) {
  write("f", "x");
  bramble_DirectoryIterator::DirectoryIterator reader(tmp_.path().string());
  EXPECT_GE(reader.direntSize(), 1048u);
  std::set<std::string> names;
  while (const dirent* entry = reader.readdir()) names.insert(entry->d_name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "f"}));

  // A second reader is needed because the first has been read to its end.
  bramble_DirectoryIterator::DirectoryIterator second(tmp_.path().string());
  // The caller supplies the memory for readdir_r, and direntSize tells how many bytes an entry may
  // need.
  std::vector<unsigned char> buffer(second.direntSize());
  auto* entry = reinterpret_cast<dirent*>(buffer.data());
  dirent* result = nullptr;
  names.clear();
  // The end of the directory also returns 0 and shows only in the null result, so both conditions
  // are needed.
  while (second.readdir_r(entry, &result) == 0 && result != nullptr) {
    EXPECT_EQ(result, entry);
    names.insert(entry->d_name);
  }
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "f"}));
}

TEST_F(BrambleSystem, EraseFiles) {
  write("a", "x");
  write("sub/b", "x");
  write("c", "x");
  // The missing name stands in the middle to show that the loop carries on past it; sub/b shows
  // that a name may reach into a subdirectory.
  bramble_system::erase_files(utils::NarrowToWide(tmp_.path().string()), {L"a", L"missing", L"sub/b"});
  EXPECT_FALSE(fs::exists(native("a")));
  EXPECT_FALSE(fs::exists(native("sub/b")));

  // The first failure stops the rest.
  write("sub/b", "x");
  // sub still holds b and cannot be removed, so the exception leaves the loop before c is reached.
  EXPECT_THROW(bramble_system::erase_files(utils::NarrowToWide(tmp_.path().string()), {L"sub", L"c"}),
               fs::filesystem_error);
  EXPECT_TRUE(fs::exists(native("c")));
}

TEST_F(BrambleSystem, EraseFilesRefusesNamesOutsideTheDirectory) {
  write("inner/keep", "x");
  write("inner/sub/f", "x");
  write("outside", "x");
  // The name that climbs out comes first, so keep, though allowed, must survive as well.
  EXPECT_THROW(bramble_system::erase_files(at("inner"), {L"../outside", L"keep"}),
               bramble::detailed_exception);
  // The file system skips the empty segment: this names ../outside.
  EXPECT_THROW(bramble_system::erase_files(at("inner"), {L"sub//../../outside"}),
               bramble::detailed_exception);
  // An absolute path is refused too, even though it names an existing file.
  EXPECT_THROW(bramble_system::erase_files(at("inner"), {utils::NarrowToWide(native("outside"))}),
               bramble::detailed_exception);
  EXPECT_TRUE(fs::exists(native("outside")));
  EXPECT_TRUE(fs::exists(native("inner/keep")));
}

TEST_F(BrambleSystem, EraseFilesNeverRemovesTheDirectoryItself) {
  fs::create_directories(native("empty/sub"));
  for (const wchar_t* name : {L"", L".", L"sub/..", L"sub/../", L"./."}) {
    // The directory still holds sub, so an attempt to remove it would fail with a
    // filesystem_error. Expecting detailed_exception shows that the name was refused before any
    // attempt.
    EXPECT_THROW(bramble_system::erase_files(at("empty"), {name}), bramble::detailed_exception)
        << utils::WideToNarrow(name);
  }
  // With sub gone the directory is empty, and a plain remove of it would now succeed; the refusal
  // must hold without sub on disk.
  fs::remove(native("empty/sub"));
  EXPECT_THROW(bramble_system::erase_files(at("empty"), {L"sub/.."}), bramble::detailed_exception);
  EXPECT_TRUE(fs::is_directory(native("empty")));
}

TEST(BrambleSystemHost, ComputerName) {
  // The array starts as zeros and its last byte is withheld from the call, so the name is
  // terminated.
  char name[4096] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(bramble_system::computer_name(), utils::NarrowToWide(name));
}

}  // namespace
