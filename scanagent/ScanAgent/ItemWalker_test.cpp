// The walk from a scan's items to the files it sends or counts, in a
// temporary folder; mounts (as root) in a mount namespace of the test's own.
#include "scanagent/ScanAgent/ItemWalker.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "scanagent/ScanAgent/LocalVolumes.h"
#include "scanagent/ScanAgent/ScanLogFormat.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/PrivateTmpfs.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using scanagent::ItemWalker;
using scanagent::WalkedFile;

// Evaluated while the test binary's globals are initialised, ahead of the tests; the mount test
// reads `entered` from it and skips with `refusal` when the namespace could not be had.
const testkit::PrivateTmpfs& gTmpfs = testkit::enterPrivateTmpfs();

// The files a walk finds, in order; a stop after `stopAfter` of them.
class Recorder : public scanagent::WalkTarget {
 public:
  // The default of SIZE_MAX is a count no walk reaches, so such a recorder lets the walk run to
  // its end.
  explicit Recorder(std::size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
  // The stop follows from what was recorded: with `stopAfter` 2 this turns true once the second
  // file is in, and the walker asks again before it hands over a third.
  bool shouldShutdown() const override { return files.size() >= stopAfter_; }
  void file(const WalkedFile& found) override { files.push_back(found); }
  // Sorted because readdir promises no order, so expected lists must be in byte order too; `files`
  // itself keeps the order of the walk.
  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const auto& f : files) all.push_back(f.path);
    std::sort(all.begin(), all.end());
    return all;
  }
  std::vector<WalkedFile> files;

 private:
  std::size_t stopAfter_;
};

foundation::ScanItems itemsOf(const std::vector<std::string>& paths) {
  foundation::ScanItems items;
  for (const auto& path : paths) items.push_back(foundation::ScanItem::make(path));
  return items;
}

// Makes missing parents, then writes one byte; the temporary stream closes at the end of its
// statement, so the file is complete on return. The path comes back as text, ready to compare with
// what a walk reports.
std::string touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
  return path.string();
}

class ItemWalkerTest : public ::testing::Test {
 protected:
  std::vector<std::string> walk(const std::vector<std::string>& items, const std::vector<std::string>& exclusions = {}) {
    Recorder recorder;
    ItemWalker(itemsOf(exclusions)).walkItems(items, recorder);
    return recorder.paths();
  }
  // A folder below the temporary one whose path is exactly `length` bytes.
  fs::path folderOfLength(std::size_t length) {
    fs::path folder = dir.path();
    while (folder.string().size() < length) {
      // One byte is kept for the separator, and a component is held to 200 bytes because file
      // systems commonly allow 255 for a name. From a 20-byte start to 1000 the path grows 221,
      // 422, 623, 824, and then a last name of 175 bytes makes 1000.
      const std::size_t room = length - folder.string().size() - 1;
      folder /= std::string(std::min<std::size_t>(room, 200), 'd');
    }
    fs::create_directories(folder);
    EXPECT_EQ(folder.string().size(), length);
    return folder;
  }

  testkit::SandboxRoot root;
  // Built from `root`, so it must stay declared after it: members are initialised in declaration
  // order.
  logcapture::DiagnosticsLog log{root};
  testkit::TempDir dir;
};

TEST_F(ItemWalkerTest, FoldersFilesLinksAndWhatIsNeither) {
  const fs::path top = dir.path() / "top";
  const std::string a = touch(top / "a"), b = touch(top / "sub" / "b");
  // Both links lie inside the walked folder, where links are skipped; if they were followed, `a`
  // and `b` would turn up a second time under the link names.
  fs::create_symlink(top / "a", top / "link-to-file");
  fs::create_symlink(top / "sub", top / "link-to-folder");
  ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0600), 0);
  const std::string single = touch(dir.path() / "single");
  // Links given as items themselves are followed, and the files found keep the link's name in
  // their paths, not the target's.
  fs::create_symlink(dir.path() / "single", dir.path() / "linked-item");
  fs::create_symlink(top, dir.path() / "linked-folder");
  ASSERT_EQ(::mkfifo((dir.path() / "item-fifo").c_str(), 0600), 0);

  struct Case {
    std::string item;
    std::vector<std::string> files;
  } const cases[] = {
      {top.string() + "/", {a, b}},  // walked as the folder, no "//" in the paths
      {top.string(), {a, b}},
      {(dir.path() / "linked-item").string(), {(dir.path() / "linked-item").string()}},
      {(dir.path() / "linked-folder").string(),
       {(dir.path() / "linked-folder/a").string(), (dir.path() / "linked-folder/sub/b").string()}},
      {(dir.path() / "absent").string(), {}},
      {(dir.path() / "item-fifo").string(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk({c.item}), c.files) << c.item;
  // Exactly one line for all the cases: the FIFO inside `top` and the absent item are passed over
  // silently, and only a FIFO given as an item is reported.
  EXPECT_EQ(log.messages("scan"), std::vector<std::string>{"skipping '" + (dir.path() / "item-fifo").string() +
                                                           "': neither a regular file nor a folder"});
}

TEST_F(ItemWalkerTest, PathsOverTheLimitAreLeftOutNeverCut) {
  // Walked up to 1022 bytes; not beyond.
  const fs::path longest = folderOfLength(ItemWalker::kFolderLimit);
  fs::path over = folderOfLength(ItemWalker::kFolderLimit - 10);
  // The base is 1012 bytes; a separator and 1023 - 1012 - 1 = 10 letters bring it to 1023, one
  // byte past the longest folder that is walked.
  over /= std::string(ItemWalker::kFolderLimit + 1 - over.string().size() - 1, 'o');
  fs::create_directories(over);
  ASSERT_EQ(over.string().size(), ItemWalker::kFolderLimit + 1);
  touch(over / "f");
  EXPECT_EQ(walk({longest.string()}), std::vector<std::string>{});
  EXPECT_EQ(walk({over.string()}), std::vector<std::string>{});

  // A name that does not fit the buffer is left out, though its cut form
  // names a file that exists (found once, under its own name).
  const fs::path folder = folderOfLength(1000);
  // 1000 bytes of folder, a separator and 22 letters make 1023; with the terminator that fills the
  // 1024-byte capacity exactly.
  const std::string cut = touch(folder / std::string(1023 - 1001, 'n'));  // 1023 bytes: fits
  // This path has 1030 bytes, and its first 1023 are the path of the file above, so a walk that
  // cut it would report that file twice.
  touch(folder / (std::string(1023 - 1001, 'n') + "-longer"));
  EXPECT_EQ(walk({folder.string()}), std::vector<std::string>{cut});
}

TEST_F(ItemWalkerTest, Exclusions) {
  const fs::path top = dir.path() / "top";
  // In name order, as the walk's files are compared.
  const std::string kept = touch(top / "kept.txt"), skipped = touch(top / "skip.log");
  const std::string deeper = touch(top / "logs" / "deeper" / "x.txt");
  const std::string inner = touch(top / "logs" / "inner.txt");
  // At 1025 bytes this is the shortest exclusion that is reported as too long; the one of 1024
  // bytes in the last case is passed over without a line.
  const std::string tooLong = "/" + std::string(1024, 'x');  // 1025 bytes
  // Byte order of the full paths: "kept.txt", "logs/deeper/x.txt", "logs/inner.txt", "skip.log".
  const std::vector<std::string> all{kept, deeper, inner, skipped};
  struct Case {
    std::vector<std::string> exclusions;
    std::vector<std::string> files;
  } const cases[] = {
      {{"*.log"}, {kept, deeper, inner}},
      {{top.string() + "/logs/"}, {kept, skipped}},
      // Files only (the folder's own): the folder and those below it are walked.
      {{top.string() + "/logs//"}, {kept, deeper, skipped}},
      {{tooLong}, all},
      {{"/" + std::string(1023, 'x')}, all},  // 1024 bytes: matches nothing
  };
  for (const Case& c : cases) EXPECT_EQ(walk({top.string()}, c.exclusions), c.files) << c.exclusions[0].substr(0, 40);
  const auto lines = log.messages("scan");
  EXPECT_FALSE(lines.empty());
  // The exclusion is checked anew for each path, so the test fixes the text of the lines and not
  // their number. It also shows that the 1024-byte exclusion logged nothing.
  for (const auto& line : lines) EXPECT_EQ(line, "exclusion path too long '" + tooLong + "'");
}

TEST_F(ItemWalkerTest, AStopEndsTheWalk) {
  for (int i = 0; i < 5; ++i) touch(dir.path() / "top" / std::to_string(i));
  Recorder recorder(2);
  // The same folder is listed twice, ten files in all. The stop has to end the first folder's loop
  // after two files and also keep the second item from being started.
  ItemWalker({}).walkItems({(dir.path() / "top").string(), (dir.path() / "top").string()}, recorder);
  EXPECT_EQ(recorder.files.size(), 2u);
}

TEST_F(ItemWalkerTest, AWalkedFileSwappedAfterItsStatusIsNotSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "a root-only file needs root";
  const fs::path secret = dir.path() / "secret";
  touch(secret);
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> swap;
  } const cases[] = {
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {"link", [&](const fs::path& p) { fs::create_symlink(secret, p); }},
      {"other file", [](const fs::path& p) { touch(p); }},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.path() / c.name;
    // The original must exist during the walk, so that its device and inode are recorded before
    // the swap.
    touch(path);
    Recorder recorder;
    ItemWalker({}).walkItems({dir.path().string()}, recorder);
    // The walk covers the whole temporary folder and finds `secret` as well, so the case's own
    // file is looked up by path.
    const auto found = std::find_if(recorder.files.begin(), recorder.files.end(),
                                    [&](const WalkedFile& f) { return f.path == path.string(); });
    ASSERT_NE(found, recorder.files.end());
    // Opening works before the swap, which ties the refusal below to the changed file and not to
    // the path or its permissions.
    EXPECT_TRUE(scanagent::openWalkedFile(*found)) << c.name;
    const fs::path aside = dir.path() / "aside";
    fs::rename(path, aside);  // kept, so the swapped-in file gets a new inode
    c.swap(path);
    EXPECT_FALSE(scanagent::openWalkedFile(*found)) << c.name;  // at once: no wait for a FIFO's writer
    // Removes the swapped-in entry itself; for the link case `secret` stays. With `aside` gone
    // too, the next case starts from the same folder.
    fs::remove(path);
    fs::remove(aside);
  }
}

TEST_F(ItemWalkerTest, AMountInsideIsNotEnteredWhereverItIsListed) {
  if (!gTmpfs.entered) GTEST_SKIP() << gTmpfs.refusal;
  // Mount points made first and last: the order readdir gives them differs.
  const fs::path top = gTmpfs.mountPoint / "walk-mounts";
  for (const char* mount : {"a-mount", "z-mount"}) {
    fs::create_directories(top / mount);
    ASSERT_EQ(::mount("tmpfs", (top / mount).c_str(), "tmpfs", 0, nullptr), 0);
    // Written after the mount, so the file lies on the mounted file system, whose device number
    // differs from that of `top`.
    touch(top / mount / "hidden");
  }
  const std::string middle = touch(top / "m-file");
  // The file between the two mount points is still found: an entry on another device is skipped on
  // its own and does not end the loop.
  EXPECT_EQ(walk({top.string()}), std::vector<std::string>{middle});
  for (const char* mount : {"a-mount", "z-mount"}) ::umount((top / mount).c_str());
}

TEST(LocalVolumesTest, TheVolumesReplaceTheItemsAndOneOfUnknownCountIsScannedStill) {
  class Volumes : public scanagent::LocalVolumes {
   public:
    // A count of 0 stands for unknown, so "/data" adds nothing to the total but must set the flag.
    std::vector<scanagent::LocalVolume> mountedLocalVolumes() override { return {{"/", 100}, {"/data", 0}, {"/home", 20}}; }
  } volumes;
  auto scan = foundation::ScanObject::make();
  scan->setScanItems({foundation::ScanItem::make("/Users")});
  const auto count = scanagent::getLocalVolumeFileCount(*scan, volumes);
  // 100 + 0 + 20; the earlier item "/Users" is gone from the scan's items, while "/data" stays
  // among them.
  EXPECT_EQ(count.total, 120u);
  EXPECT_TRUE(count.unknown);
  EXPECT_EQ(scan->allScanItems(), (std::vector<std::string>{"/", "/data", "/home"}));
  // Reads the mount table of the machine running the test, so only its not being empty can be
  // expected.
  EXPECT_FALSE(scanagent::systemLocalVolumes()->mountedLocalVolumes().empty());
}

TEST(ScanTimeTest, HoursMinutesAndSecondsCutTowardsZero) {
  // 3725.9 is 1 * 3600 + 2 * 60 + 5.9, and the fraction is dropped. Hours are not wrapped into
  // days, so the next case needs three digits.
  EXPECT_EQ(scanagent::stringFromTimeInterval(3725.9), "01:02:05");
  EXPECT_EQ(scanagent::stringFromTimeInterval(100 * 3600.0), "100:00:00");
  EXPECT_EQ(scanagent::stringFromTimeInterval(0.4), "00:00:00");
}

}  // namespace
