// The blob store of the daemon's domains, through the settings protocol.

#include "configd/blobstore/BlobStore.h"

#include <algorithm>
#include <functional>
#include "configd/policyd/PolicydTestSupport.h"
#include "platform/plist/Plist.h"

using platform::Data;
using platform::Value;
namespace fs = std::filesystem;
using configd::BlobStore;
using policydtest::ChangeLog;
using policydtest::PolicydTest;

namespace {

constexpr const char* kWebControl = "com.quarix.WebControlPreferences";

// gtest constructs the fixture, its client included, before SetUp starts the daemon, so the client
// exists before there is a daemon to talk to.
class BlobTest : public PolicydTest {
 protected:
  void SetUp() override { startDaemon(); }

  static fs::path folder() { return platform::systemPath("/Library/Preferences/com.quarix.qwc.persisted"); }
  // Data files are spread over subfolders named by the first two characters of the hash: "ab12..."
  // lies at "ab/ab12...". The key file sits beside it with ".plist" added. The tests reach into
  // this layout directly, so they must change along with the store's.
  static fs::path dataFile(const std::string& hash) { return folder() / hash.substr(0, 2) / hash; }
  static fs::path keyFile(const std::string& hash) { return dataFile(hash).string() + ".plist"; }

  static std::vector<std::string> keys(QAVGlobalSettingsClient& client) {
    std::vector<std::string> names;
    const Value list = client.persistedBlobKeys();
    for (const Value& key : list.arrayValue()) names.push_back(key.stringValue());
    // Sorted so that the expectations do not depend on the order in which the daemon lists its
    // keys.
    std::sort(names.begin(), names.end());
    return names;
  }

  QAVGlobalSettingsClient client{kWebControl};
};

TEST_F(BlobTest, StoresReadsListsAndDeletes) {
  ChangeLog changes(QAVGlobalSettingsBlobDidChangeNotification);
  EXPECT_TRUE(keys(client).empty());
  const Data policy(10000, 0x5a);  // more than one piece of the cipher
  EXPECT_TRUE(client.persistBlob(Value(policy), "WebControlManagedPolicy", Value("console")));
  // Storing the same bytes again succeeds but announces nothing.
  EXPECT_TRUE(client.persistBlob(Value(policy), "WebControlManagedPolicy", Value("console")));  // unchanged
  // The null sender makes this store silent: it succeeds, yet no change is announced.
  EXPECT_TRUE(client.persistBlob(Value(Data()), "Empty", Value()));
  // A value that is not data is refused, and "Text" does not show up in the key list below.
  EXPECT_FALSE(client.persistBlob(Value("no data"), "Text", Value("console")));
  // An end marker: once its change has arrived, the changes of the earlier stores would have been
  // seen too, so the absence of others can be checked without a blind wait.
  EXPECT_TRUE(client.persistBlob(Value(Data{1}), "Last", Value("end")));

  const auto seen = changes.waitForKey("Last");
  ASSERT_EQ(seen.size(), 2u);  // not the unchanged one, nor the silent one
  EXPECT_EQ(seen[0].key, "WebControlManagedPolicy");
  EXPECT_EQ(seen[0].sender, "console");
  EXPECT_EQ(client.persistedBlobForKey("WebControlManagedPolicy"), Value(policy));
  EXPECT_EQ(client.persistedBlobForKey("Empty"), Value(Data()));
  // No content still takes 16 bytes on disk, one full cipher block.
  EXPECT_EQ(fs::file_size(dataFile(BlobStore::hashKey("Empty"))), 16u);
  EXPECT_EQ(keys(client), (std::vector<std::string>{"Empty", "Last", "WebControlManagedPolicy"}));

  client.deletePersistedBlobForKey("Empty");
  EXPECT_TRUE(client.persistedBlobForKey("Empty").isNull());
  // Deleting the last blob of a subfolder removes the subfolder as well. The check relies on the
  // two remaining keys having hashes that start with other characters.
  EXPECT_FALSE(fs::exists(dataFile(BlobStore::hashKey("Empty")).parent_path()));
  EXPECT_EQ(keys(client), (std::vector<std::string>{"Last", "WebControlManagedPolicy"}));
}

TEST_F(BlobTest, KeysBeyondAsciiWithOnePrefixKeepTheirOwnBlobs) {
  // "Größe" and "Größx" have five UTF-16 units each, so the old naming hashed
  // the same five bytes of both ("Grö" and half an "ß").
  const std::string first = "Größe", second = "Größer";
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and "e" is one. The assertion makes sure that the two keys really collide under the old
  // naming, without which the rest would prove nothing.
  ASSERT_EQ(BlobStore::legacyHashKey("Grö\xc3\x9f"
                                     "e"),
            BlobStore::legacyHashKey("Grö\xc3\x9f"
                                     "x"));
  EXPECT_TRUE(client.persistBlob(Value(Data{1, 1}), first, Value()));
  EXPECT_TRUE(client.persistBlob(Value(Data{2, 2}), "Größx", Value()));
  // This key contains the first one whole, so it checks that a longer key does not overwrite its
  // own prefix.
  EXPECT_TRUE(client.persistBlob(Value(Data{3, 3}), second, Value()));
  EXPECT_EQ(client.persistedBlobForKey(first), Value(Data{1, 1}));
  EXPECT_EQ(client.persistedBlobForKey("Größx"), Value(Data{2, 2}));
  EXPECT_EQ(client.persistedBlobForKey(second), Value(Data{3, 3}));
  EXPECT_EQ(keys(client).size(), 3u);
}

TEST_F(BlobTest, AnOldNamedBlobIsReadOnlyForItsOwnKeyAndReplacedByTheNextStore) {
  const std::string key = "Größe", other =
                                       "Grö\xc3\x9f"
                                       "x";
  const std::string legacy = BlobStore::legacyHashKey(key);
  // If both namings gave the same hash, the file planted below would be found as a new one and the
  // old path would go untested.
  ASSERT_NE(legacy, BlobStore::hashKey(key));
  fs::create_directories(dataFile(legacy).parent_path());
  // Sealed with the store's own cipher, so that the planted file differs from a current one only
  // in its name.
  auto sealed = BlobStore::cryptBlob(Data{7, 7, 7}, true);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(platform::plist::writeAtomically(dataFile(legacy), *sealed));
  // The key file records which key the blob belongs to. Both keys share the old hash, so this name
  // is what tells the owner from the other key.
  ASSERT_TRUE(platform::plist::write(keyFile(legacy), Value(platform::Dictionary{{"keyname", Value(key)}}),
                                     platform::plist::Format::Xml));

  EXPECT_EQ(client.persistedBlobForKey(key), Value(Data{7, 7, 7}));
  EXPECT_TRUE(client.persistedBlobForKey(other).isNull());  // the old file is not its own
  EXPECT_EQ(keys(client), std::vector<std::string>{key});

  EXPECT_TRUE(client.persistBlob(Value(Data{8}), key, Value()));
  // The store under the new name must remove both old files; the key is then listed once and no
  // stale copy can come back.
  EXPECT_FALSE(fs::exists(dataFile(legacy)));
  EXPECT_FALSE(fs::exists(keyFile(legacy)));
  EXPECT_EQ(client.persistedBlobForKey(key), Value(Data{8}));
  EXPECT_EQ(keys(client), std::vector<std::string>{key});
}

TEST_F(BlobTest, ADamagedDataFileReadsAsNothing) {
  const Data blob(100, 0x33);
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"cut inside a block", [](std::string& f) { f.resize(f.size() - 5); }},
      {"the padding changed", [](std::string& f) { f[f.size() - 17] ^= 0x5a; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client.persistBlob(Value(blob), c.name, Value()));
    const fs::path file = dataFile(BlobStore::hashKey(c.name));
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    c.damage(bytes);
    // The key file stays as stored, so the damaged data alone must make the read give null. The
    // temporary stream is closed at the end of this statement, before the daemon reads the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_TRUE(client.persistedBlobForKey(c.name).isNull()) << c.name;
  }
}

TEST_F(BlobTest, AFailedStoreLeavesThePreviousBlobWholeAndANewOneNothing) {
  // A key file that cannot be written: a folder in its place.
  ASSERT_TRUE(client.persistBlob(Value(Data{1, 2, 3}), "Replaced", Value()));
  const std::string replaced = BlobStore::hashKey("Replaced");
  fs::remove(keyFile(replaced));
  // A folder at the key file's path makes writing that file fail. The store must then report
  // failure and leave the old data readable, although its key file is gone by now.
  fs::create_directory(keyFile(replaced));
  EXPECT_FALSE(client.persistBlob(Value(Data{4, 5, 6}), "Replaced", Value()));
  EXPECT_EQ(client.persistedBlobForKey("Replaced"), Value(Data{1, 2, 3}));

  const std::string fresh = BlobStore::hashKey("Fresh");
  // Creates the parent folders too, because nothing was stored under this hash before.
  fs::create_directories(keyFile(fresh));
  EXPECT_FALSE(client.persistBlob(Value(Data{9}), "Fresh", Value()));
  EXPECT_TRUE(client.persistedBlobForKey("Fresh").isNull());
  // A key without an earlier blob must not leave a data file behind when its key file fails.
  EXPECT_FALSE(fs::exists(dataFile(fresh)));
}

}  // namespace
