/*
 * Runs copy_file on real directories and checks the error text, the advisor's events and the files
 * left behind. Each row of copy_cases describes a source file, the faults to inject and the
 * expected result; one parameterised test builds an upstream and a warehouse folder from it and
 * copies with verification on. A separate test covers how temp_file numbers its files, in a child
 * process because earlier copies would have moved the counter.
 */
#include "updatelib/bramble/retailer/copy_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/file_package_source.h"
#include "updatelib/bramble/retailer/file_stream_source.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/temp_file.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"
#include "updatelib/crypto/hash_exception.h"

namespace {

namespace fs = std::filesystem;
using bramble::shared_ptr;
using brambletest::read_file;
using brambletest::W;
using utils::NarrowToWide;
using utils::WideToNarrow;

void write_file(const fs::path& file, const std::string& bytes) {
  // The stream is a temporary, so it is closed and its bytes are on disk when the statement ends;
  // an existing file is truncated.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Names made of digits alone: temporary files.
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // A CDN name holds an "x" and so is not counted. The parameter is unsigned char because
    // isdigit is undefined for negative values.
    if (std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      found.push_back(name);
  }
  return found;
}

// A warehouse whose every write goes to a full disk.
class full_disk_warehouse : public file_package_source {
 public:
  using file_package_source::file_package_source;
  // Opening /dev/full succeeds and only writing to it fails. Ten bytes stay in the stream's buffer
  // until copy_file finishes the output, after "end_block 10"; a 4096-byte block fails in write
  // itself, before the count grows, hence "end_block 0". The name is ignored, so this stream
  // creates nothing in the warehouse.
  shared_ptr<std::ostream> write_stream(const std::wstring&) const override {
    return shared_ptr<std::ostream>(new std::ofstream("/dev/full", std::ios::binary));
  }
};

struct copy_case {
  const char* name;
  std::size_t size;                 // bytes of the source file
  const char* file_name;            // null: its CDN name; "wrong": the CDN name of other bytes
  bool breaking_source;             // the read breaks off part-way
  bool full_disk;                   // the destination's writes fail
  int refuse_block;                 // the advisor refuses this block (from 1); 0: none
  bool old_file;                    // an older file stands under the final name
  const char* failure;              // the expected message; null: copied
  // Without the start_file and end_file events, which the test adds around them. A 4096-byte file
  // has two blocks: the first read fills the buffer without meeting the end, and the second asks
  // for 4096 + 1 - 4096 = 1 byte, gets none and sets eof, so "end_block 4096" comes twice.
  std::vector<std::string> blocks;  // the block events
};

// 10000 bytes would make blocks of 4096, 4096 and 1808; the refusal comes as the third starts, so
// it has no end_block. This must stay above copy_cases, whose row copies it: objects in one source
// file are initialised in the order they are defined.
const std::vector<std::string> kCancelledAtThird = {"start_block 0", "end_block 4096", "start_block 4096",
                                                    "end_block 8192", "start_block 8192"};

// clang-format off
const copy_case copy_cases[] = {
    // name                       size   file name    break  full  refuse old    failure
    {"empty file",                0,     nullptr,     false, false, 0,    false, nullptr,
     {"start_block 0", "end_block 0"}},
    {"4096 bytes",                4096,  nullptr,     false, false, 0,    false, nullptr,
     {"start_block 0", "end_block 4096", "start_block 4096", "end_block 4096"}},
    {"4097 bytes",                4097,  nullptr,     false, false, 0,    false, nullptr,
     {"start_block 0", "end_block 4096", "start_block 4096", "end_block 4097"}},
    {"replaces an older copy",    10,    nullptr,     false, false, 0,    true,  nullptr,
     {"start_block 0", "end_block 10"}},
    {"cancelled at third block",  10000, nullptr,     false, false, 3,    true,  "Client cancelled operation",
     kCancelledAtThird},
    {"digest mismatch",           10,    "wrong",     false, false, 0,    true,  "Checksum error: <digits>",
     {"start_block 0", "end_block 10"}},
    {"no CDN name",               10,    "plain.txt", false, false, 0,    false, "Checksum error: ",
     {"start_block 0", "end_block 10"}},
    {"full disk, small file",     10,    nullptr,     false, true,  0,    true,  "File copy failed.",
     {"start_block 0", "end_block 10"}},
    {"full disk, large file",     100000, nullptr,    false, true,  0,    true,  "File copy failed.",
     {"start_block 0", "end_block 0"}},
    {"read breaks off",           10,    "00000000000000000000000000000000x001", true, false, 0, false,
     "File copy failed.", {"start_block 0", "end_block 0"}},
};
// clang-format on

void PrintTo(const copy_case& c, std::ostream* out) { *out << c.name; }

class CopyFileTest : public ::testing::TestWithParam<copy_case> {
 protected:
  fs::path upstream() const { return dir_.path() / "upstream"; }
  fs::path warehouse() const { return dir_.path() / "warehouse"; }
  testkit::TempDir dir_;
};

TEST_P(CopyFileTest, CopiesThroughATemporaryFile) {
  const copy_case& c = GetParam();
  std::string content;
  // 4096 is 157 * 26 + 14, so the second block starts with 'o', not 'a', and a repeated or swapped
  // block would change the content.
  for (std::size_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i % 26);
  std::string name = warehousebuilder::md5Hex(content) + "x001";
  std::string expected_failure = c.failure ? c.failure : "";
  if (c.file_name != nullptr && std::string(c.file_name) == "wrong") {
    // Well formed, but the digest of other bytes: the copy reads and writes everything and fails
    // only at the digest check.
    name = warehousebuilder::md5Hex("other bytes") + "x001";
    // The message carries the digest from the name, known only now, so it replaces the row's text.
    expected_failure = "Checksum error: " + name.substr(0, 32);
  } else if (c.file_name != nullptr) {
    name = c.file_name;
  }
  write_file(upstream() / name, content);
  // Rows without an old file put nothing here beforehand, yet the copy needs the folder and
  // directory_iterator throws when it is missing.
  fs::create_directories(warehouse());
  if (c.old_file) write_file(warehouse() / name, "older");

  const std::wstring wide_upstream = NarrowToWide(upstream().string());
  const std::wstring wide_warehouse = NarrowToWide(warehouse().string());
  const file_package_source plain_source(wide_upstream.c_str(), L"", nullptr);
  // Reads the same folder, but through an opener whose streams break off. copy_file turns an error
  // that is not a bramble::exception into "File copy failed.".
  const brambletest::plain_local_source breaking_source(shared_ptr<stream_source>(
      new file_stream_source(wide_upstream, L"", brambletest::open_breaking_stream, nullptr)));
  const file_package_source plain_warehouse(wide_warehouse.c_str(), L"", nullptr);
  const full_disk_warehouse full_warehouse(wide_warehouse.c_str(), L"", nullptr);
  // The casts give both arms of the conditional a common base, and name local_package_source as
  // the side of file_package_source that is read from.
  const bramble::package_source& source = c.breaking_source
                                              ? static_cast<const bramble::package_source&>(breaking_source)
                                              : static_cast<const local_package_source&>(plain_source);
  const bramble::mutable_package_source& destination =
      c.full_disk ? static_cast<const bramble::mutable_package_source&>(full_warehouse)
                  : static_cast<const bramble::mutable_package_source&>(plain_warehouse);

  brambletest::recording_advisor advisor;
  advisor.refuse_block = c.refuse_block;
  const copy_file copy(&source, &destination, &advisor, true);
  std::string failure;
  try {
    // The declared size is the file's real size, so the copy stays within its bound.
    copy(bramble::file_to_sync(NarrowToWide(name), c.size));
  } catch (const bramble::detailed_exception& e) {
    failure = e.message();
    // The "File copy failed." rows must carry all three details; at() throws when one is missing,
    // which fails the test as well.
    EXPECT_EQ(e.wdetails().at("File"), NarrowToWide(name));
    EXPECT_EQ(e.wdetails().at("From"), source.log_name());
    EXPECT_EQ(e.wdetails().at("To"), destination.log_name());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, expected_failure);

  const std::string start = "start_file " + name + " " + std::to_string(c.size);
  // copy_file marks success only after the rename, so "ok" also means the file has its final name;
  // a failed copy still reports its end.
  const std::string end = "end_file " + name + (c.failure ? " failed" : " ok");
  std::vector<std::string> expected = {start};
  expected.insert(expected.end(), c.blocks.begin(), c.blocks.end());
  expected.push_back(end);
  EXPECT_EQ(advisor.events, expected);

  // Holds for every row: the temporary file has been renamed on success and deleted on failure.
  EXPECT_EQ(temporary_files(warehouse()), std::vector<std::string>());
  if (c.failure == nullptr) {
    EXPECT_EQ(read_file(warehouse() / name), content);
  } else if (c.old_file) {
    // Bytes go to the temporary file first, so a failed copy leaves the older one whole.
    EXPECT_EQ(read_file(warehouse() / name), "older");
  } else {
    EXPECT_FALSE(fs::exists(warehouse() / name));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyFileTest, ::testing::ValuesIn(copy_cases),
                         [](const ::testing::TestParamInfo<copy_case>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and the rows' names contain spaces.
                           return brambletest::row_name(info.param.name);
                         });

// The counter belongs to the process: the statement runs in a child of its
// own, where no name has been taken yet.
TEST(TempFileTest, NamesCountFromZeroInEachProcessAcrossDestinations) {
  // The "fast" style only forks, so the child would inherit a counter raised by earlier copies;
  // "threadsafe" starts the test program again and runs this test from its top.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "one");
  fs::create_directories(dir.path() / "two");
  const std::wstring one = NarrowToWide((dir.path() / "one").string());
  const std::wstring two = NarrowToWide((dir.path() / "two").string());
  // The first two names are 0 in "one" and 1 in "two", so the count does not restart per
  // destination. The copy then takes 2, the name of the leftover file; finding just "abc" under
  // the final name and no "2" shows that the old bytes were dropped and the file moved. The child
  // exits with 0 only when both checks hold.
  EXPECT_EXIT(
      {
        const file_package_source first(one.c_str(), L"", nullptr);
        const file_package_source second(two.c_str(), L"", nullptr);
        bool named = false;
        {
          const temp_file a(first);
          const temp_file b(second);
          named = a.wide_relative_name() == L"0" && b.wide_relative_name() == L"1" &&
                  b.wide_full_name() == two + L"/1";
        }
        // A file left by an earlier process under the next number is
        // truncated, used and moved away.
        write_file(dir.path() / "one" / "2", "left over from an earlier process");
        write_file(dir.path() / "two" / "900150983cd24fb0d6963f7d28e17f72x001", "abc");
        const copy_file copy(static_cast<const local_package_source*>(&second), &first, nullptr, true);
        copy(bramble::file_to_sync(L"900150983cd24fb0d6963f7d28e17f72x001", 3));
        const bool reused = read_file(dir.path() / "one" / "900150983cd24fb0d6963f7d28e17f72x001") == "abc" &&
                            !fs::exists(dir.path() / "one" / "2");
        fs::remove_all(dir.path());  // exit runs no destructor of this scope
        std::exit(named && reused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
