#include "platform/kext/ScanInfo.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

using namespace platform::kext;

// Records as the kernel extension may send them: fields filled to the last
// byte without a terminating zero. On the heap, each exactly one record
// long, so a read past the last field is caught.
TEST(ScanInfoRecord, TextsAreReadWithinTheirFieldsAndUpToTheirFirstZero) {
  auto record = std::make_unique<scaninfo_s>();
  std::memset(record.get(), 'x', sizeof *record);
  record->path_len = 1024;
  EXPECT_EQ(recordPath(*record).size(), 1024u);
  EXPECT_EQ(recordMountName(*record).size(), 32u);
  EXPECT_EQ(recordComm(*record).size(), 17u);

  // path_len above the field's capacity is read as the capacity.
  record->path_len = 70000;
  EXPECT_EQ(recordPath(*record).size(), 1024u);
  // A path_len shorter than the text cuts it; a zero before it ends it.
  record->path_len = 5;
  EXPECT_EQ(recordPath(*record), "xxxxx");
  setPath(*record, "/a/b");
  EXPECT_EQ(record->path_len, 5u);  // with the terminating zero
  EXPECT_EQ(recordPath(*record), "/a/b");
  record->path_len = 900;
  EXPECT_EQ(recordPath(*record), "/a/b");
  record->path_len = 0;
  EXPECT_EQ(recordPath(*record), "");

  setField(record->mountname, kMountNameCapacity, "apfs");
  setField(record->comm, kCommCapacity, "a-rather-long-command-name");
  EXPECT_EQ(recordMountName(*record), "apfs");
  EXPECT_EQ(recordComm(*record), "a-rather-long-co");  // 16 characters and the zero
}

}  // namespace
