// The file cache index: what a walk reads again, what it skips, and when a
// cached file may stand in for a download.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QU/FileCache.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"

namespace {

namespace fs = std::filesystem;

class CacheTest : public ::testing::Test {
 protected:
  CacheTest() {
    package_source_init();
    fs::create_directories(repository_ / "catalogue");
    fs::create_directories(cache_);
    session_.setLocalRepository(repository_.string());
    session_.addCache(cache_.string());
  }

  void put(const std::string& name, const std::string& content) {
    fs::create_directories((cache_ / name).parent_path());
    std::ofstream(cache_ / name, std::ios::binary) << content;
  }
  QU::Index& index() {
    QU::initCache(session_);
    return *session_.caches().at(cache_.string());
  }
  // The repository name of a content, as a warehouse names its payloads.
  static std::wstring nameOf(const std::string& content) {
    return utils::NarrowToWide(warehousebuilder::md5Hex(content) + "x001.dat");
  }
  bool copy(const std::string& content, std::uint64_t size) { return copy(nameOf(content), size); }
  bool copy(const std::wstring& name, std::uint64_t size) { return QU::copyFromCache(session_, name, size); }
  fs::path inRepository(const std::wstring& name) const { return repository_ / utils::WideToNarrow(name); }

  testkit::TempDir dir_{"quarix-qu-cache"};
  fs::path repository_ = dir_.path() / "repository";
  fs::path cache_ = dir_.path() / "cache";
  QU::Handle session_;
};

TEST_F(CacheTest, AnUnchangedFileIsNotReadAgain) {
  put("a/one.bin", "content one");
  EXPECT_EQ(index().entries().at("a/one.bin").md5, warehousebuilder::md5Hex("content one"));
  QU::cleanupCache(session_);
  EXPECT_TRUE(fs::exists(utils::WideToNarrow(session_.caches().begin()->second->fileName())));

  // Same size and time, other bytes: the recorded digest stays.
  const auto time = fs::last_write_time(cache_ / "a/one.bin");
  put("a/one.bin", "CONTENT ONE");
  fs::last_write_time(cache_ / "a/one.bin", time);
  EXPECT_EQ(index().entries().at("a/one.bin").md5, warehousebuilder::md5Hex("content one"));
  EXPECT_FALSE(session_.caches().begin()->second->changed());
  // So the copy that trusted it fails the digest and leaves nothing.
  EXPECT_FALSE(copy("content one", 11));
  EXPECT_FALSE(fs::exists(inRepository(nameOf("content one"))));
}

TEST_F(CacheTest, WhichFileMayStandIn) {
  put("b/same.bin", "same");
  put("a/same.bin", "same");
  put("other.bin", "other bytes");
  QU::Index& built = index();
  EXPECT_EQ(built.byMd5(warehousebuilder::md5Hex("same"))->path, "b/same.bin");  // the greater path

  EXPECT_TRUE(copy("same", 4));
  EXPECT_EQ(warehousebuilder::md5Hex(brambletest::read_file(inRepository(nameOf("same")))), warehousebuilder::md5Hex("same"));
  EXPECT_FALSE(copy("other bytes", 12));  // the recorded size differs
  EXPECT_FALSE(copy(L"short", 5));
  EXPECT_FALSE(copy("never cached", 12));
  // A name that would climb out of the repository is refused.
  const std::wstring climbing = utils::NarrowToWide(warehousebuilder::md5Hex("other bytes") + "/../../escaped");
  EXPECT_FALSE(copy(climbing, 11));
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
  // A file grown since it was indexed is not used.
  std::ofstream(cache_ / "other.bin", std::ios::binary | std::ios::app) << "more";
  EXPECT_FALSE(copy("other bytes", 11));
  EXPECT_FALSE(fs::exists(inRepository(nameOf("other bytes"))));
  for (const auto& item : fs::directory_iterator(repository_))
    EXPECT_TRUE(item.path().filename() == "catalogue" || item.path().filename() == utils::WideToNarrow(nameOf("same")))
        << item.path();
}

TEST_F(CacheTest, FifosAndLinkCyclesAreWalkedPast) {
  put("data/file.bin", "file");
  ASSERT_EQ(::mkfifo((cache_ / "data/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink("..", cache_ / "data/up");
  fs::create_directory_symlink(cache_ / "data", cache_ / "linked");
  const auto& entries = index().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, "data/file.bin");

  // A file swapped for a FIFO once indexed is refused, not waited on: no
  // one need ever write to it.
  fs::remove(cache_ / "data/file.bin");
  ASSERT_EQ(::mkfifo((cache_ / "data/file.bin").c_str(), 0600), 0);
  EXPECT_FALSE(copy("file", 4));
  EXPECT_FALSE(fs::exists(inRepository(nameOf("file"))));
}

TEST_F(CacheTest, AVanishedCacheDropsItsEntries) {
  put("x.bin", "x");
  index();
  QU::cleanupCache(session_);
  fs::remove_all(cache_);
  QU::Index& again = index();
  EXPECT_TRUE(again.entries().empty());
  EXPECT_TRUE(again.changed());
  QU::cleanupCache(session_);
  EXPECT_EQ(fs::file_size(utils::WideToNarrow(again.fileName())), 0u);
}

}  // namespace
