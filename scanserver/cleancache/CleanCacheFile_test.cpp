// The clean-cache file: save and load, and every way a file is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/MachineSerial.h"
#include "scanserver/cleancache/CleanCacheCipher.h"
#include "scanserver/cleancache/CleanCacheKey.h"
#include "scanserver/cleancache/QMECleanCache.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// The cache under test takes its engine facts from here. `info` is public so that a test can
// change one between saving and loading, as an engine update would.
class FixedVersion : public QMEQaviVersionInfoProvider {
 public:
  platform::Dictionary info{
      {"EngineVersion", platform::Value("1.0.3.33")},
      {"DataVersion", platform::Value("5.91")},
      {"DataReleaseDate", platform::Value("2026-12-01")},
      {"IDEList", platform::Value(platform::Array{platform::Value("a.vdb"), platform::Value("b.vdb")})},
      {"ThreatCount", platform::Value(std::int64_t{12})}};
  platform::Dictionary qaviVersionInfo() override { return info; }
};

// Gives each number its own digest through the first eight bytes: number 1 starts with the values
// 8 and 9, number 2 with 15 and 16. The remaining bytes repeat one fill value.
cleancache_hash digestNumber(std::uint32_t n) {
  cleancache_hash hash;
  const std::uint32_t first = n * 7 + 1, second = n * 7 + 2;
  // The | 1 keeps the fill from being zero, even for number 0 or 256.
  std::memset(hash.digest, static_cast<int>(n & 0xff) | 1, sizeof hash.digest);
  std::memcpy(hash.digest, &first, 4);
  std::memcpy(hash.digest + 4, &second, 4);
  return hash;
}

// The digests one after another in number order, 32 bytes each, which is how the file holds them
// behind its header.
std::string digestBytes(std::uint32_t from, std::uint32_t count) {
  std::string bytes;
  for (std::uint32_t i = from; i < from + count; ++i) {
    const auto hash = digestNumber(i);
    bytes.append(reinterpret_cast<const char*>(hash.digest), 32);
  }
  return bytes;
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), 32);
}

// A missing file reads as an empty string, not as an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The header as the file holds it, enciphered with this machine's key.
struct PlainHeader {
  // Fields left alone make a header of the current version with zeroed checksums; headerFor fills
  // in what a loadable file needs.
  std::uint32_t version = 2;
  std::int64_t saveTime = 1700000000;
  std::string engineChecksum = std::string(32, '\0');
  std::uint32_t bitmask = 0;
  std::string configHash = std::string(32, '\0');
  std::uint32_t count = 0;
  std::string digestsChecksum = std::string(32, '\0');

  // Lays the fields out at fixed offsets: version at 0, save time at 8, engine checksum at 16,
  // bitmask at 48, configuration hash at 52, count at 84, digests checksum at 88. Bytes 4 to 7 and
  // 120 to 127 stay zero. Numbers are copied in the machine's own byte order.
  std::string encode() const {
    // 128 bytes are eight cipher blocks, as the cipher without padding needs whole ones.
    std::string plain(128, '\0');
    std::memcpy(plain.data(), &version, 4);
    std::memcpy(plain.data() + 8, &saveTime, 8);
    plain.replace(16, 32, engineChecksum);
    std::memcpy(plain.data() + 48, &bitmask, 4);
    plain.replace(52, 32, configHash);
    std::memcpy(plain.data() + 84, &count, 4);
    plain.replace(88, 32, digestsChecksum);
    return plain;
  }
  // The reverse of encode, with the same offsets; the two must change together. Needs at least 120
  // bytes.
  static PlainHeader decode(const std::string& plain) {
    PlainHeader header;
    std::memcpy(&header.version, plain.data(), 4);
    std::memcpy(&header.saveTime, plain.data() + 8, 8);
    header.engineChecksum = plain.substr(16, 32);
    std::memcpy(&header.bitmask, plain.data() + 48, 4);
    header.configHash = plain.substr(52, 32);
    std::memcpy(&header.count, plain.data() + 84, 4);
    header.digestsChecksum = plain.substr(88, 32);
    return header;
  }
};

// Enciphers with operation 0 and deciphers with 1, under the key text valid at the moment of the
// call. The length must be a multiple of 16, or the expectations inside fail.
std::string cipher(int operation, const std::string& bytes) {
  crypto_ctx context;
  EXPECT_EQ(crypto_init(&context, operation, constructPassword()), 0);
  std::string out(bytes.size(), '\0');
  EXPECT_EQ(crypto_update(&context, bytes.data(), bytes.size(), out.data(), out.size()),
            static_cast<long>(bytes.size()));
  // Nothing is held back after whole blocks, so finishing needs no output buffer.
  EXPECT_EQ(crypto_final(&context, nullptr, 0), 0);
  return out;
}

// Every save and load goes through a fresh cache object, so whatever a test finds after loading
// came from the file and not from memory.
class CleanCacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.makeDir("/Library/Caches/com.quarix.qav");
    root.makeDir("/Library/Quarix Anti-Virus/Settings");
  }

  std::unique_ptr<QMECleanCache> newCache() { return std::make_unique<QMECleanCache>(version); }

  // Asks the cache itself, so the value follows the version facts as they stand when it is called.
  std::string engineChecksum() {
    std::uint8_t checksum[32];
    newCache()->engineChecksum(checksum);
    return std::string(reinterpret_cast<char*>(checksum), 32);
  }

  // Saves `count` digests with the bitmask and hash below.
  void saveDigests(std::uint32_t count) {
    auto cache = newCache();
    // Numbers start at 0, so the body of the saved file can be compared with digestBytes(0,
    // count).
    for (std::uint32_t i = 0; i < count; ++i) cache->fileIsClean(digestNumber(i));
    cache->saveToFile(path, 0x1B, configHash);
  }

  // A file of our own making: the header enciphered as the cache does, then `body`.
  void craft(const PlainHeader& header, const std::string& body) {
    // Only the header is enciphered; the body is appended as it is.
    writeFile(path, cipher(0, header.encode()) + body);
  }
  // The count and the digests are separate arguments, so a test can describe a body that differs
  // from the one it writes.
  PlainHeader headerFor(const std::string& digests, std::uint32_t count) {
    PlainHeader header;
    header.engineChecksum = engineChecksum();
    header.count = count;
    header.digestsChecksum = sha256(digests);
    return header;
  }

  struct Loaded {
    std::unique_ptr<QMECleanCache> cache;
    // A value that no test saves: if it is still there after loading, the load did not touch the
    // caller's bitmask.
    std::uint32_t bitmask = 0xDEAD;
    std::uint8_t hash[32] = {};
  };
  Loaded load() {
    Loaded loaded;
    loaded.cache = newCache();
    // The outcome is not returned but read from the cache's entries, the bitmask, the hash and the
    // log.
    loaded.cache->loadFromFile(path, &loaded.bitmask, loaded.hash);
    return loaded;
  }

  testkit::SandboxRoot root;
  // Built from `root`, so it has to be declared after it.
  logcapture::DiagnosticsLog log{root};
  // Pins the serial number that goes into the key text, so the tests do not depend on the machine
  // they run on.
  platform::ScopedSerialNumberSource serial{
      std::make_shared<platform::FixedSerialNumberSource>("C02XK1ABJG5H")};
  std::shared_ptr<FixedVersion> version = std::make_shared<FixedVersion>();
  const fs::path path = platform::systemPath("/Library/Caches/com.quarix.qav/cache.dat");
  std::uint8_t configHash[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
};

// Checks the file byte by byte first and loads it afterwards, because loading deletes it.
TEST_F(CleanCacheFileTest, ASavedTableIsLoadedWholeWithItsBitmaskAndHashAndTheFileIsDeleted) {
  saveDigests(300);
  struct stat facts {};
  ASSERT_EQ(::stat(path.c_str(), &facts), 0);
  // The header and 32 bytes for each digest: 128 + 9600 = 9728.
  EXPECT_EQ(facts.st_size, 128 + 300 * 32);
  EXPECT_EQ(facts.st_mode & 07777, 0400u);

  // The header deciphers with this machine's key to what was saved.
  const std::string bytes = readFile(path);
  // Just the first 128 bytes go through the cipher, since the digests behind them are stored
  // plain.
  const auto header = PlainHeader::decode(cipher(1, bytes.substr(0, 128)));
  EXPECT_EQ(header.version, 2u);
  // The time is taken by the cache while saving, so ten minutes of leeway keep a slow run from
  // failing.
  EXPECT_NEAR(static_cast<double>(header.saveTime), static_cast<double>(std::time(nullptr)), 600);
  EXPECT_EQ(header.engineChecksum, engineChecksum());
  EXPECT_EQ(header.bitmask, 0x1Bu);
  EXPECT_EQ(header.configHash, std::string(reinterpret_cast<char*>(configHash), 32));
  EXPECT_EQ(header.count, 300u);
  EXPECT_EQ(header.digestsChecksum, sha256(bytes.substr(128)));
  // The end of the header behind the last field must be zero.
  EXPECT_EQ(cipher(1, bytes.substr(0, 128)).substr(120), std::string(8, '\0'));
  // The digests follow in table order, not enciphered.
  EXPECT_EQ(bytes.substr(128, 32), digestBytes(0, 1));

  // Drops the lines logged while saving, so the comparison at the end sees those of the load
  // alone.
  log.forget();
  auto loaded = load();
  EXPECT_EQ(loaded.cache->entries(), 300u);
  for (std::uint32_t i = 0; i < 300; ++i) EXPECT_TRUE(loaded.cache->isFileClean(digestNumber(i))) << i;
  EXPECT_EQ(loaded.bitmask, 0x1Bu);
  EXPECT_EQ(std::memcmp(loaded.hash, configHash, 32), 0);
  EXPECT_FALSE(fs::exists(path));
  char saved[64];
  // The log line carries the save time from the header as local time text, so the expectation is
  // built from the deciphered header and not from the clock.
  const std::time_t when = header.saveTime;
  ::ctime_r(&when, saved);
  std::string savedText = saved;
  savedText.pop_back();  // the C library's text ends the line itself
  EXPECT_THAT(log.messages("oas cache"),
              ElementsAre("Successfully restored 300 checksums from cleancache saved " + savedText));
}

// Saving with no entries must neither create a file nor replace one. The text "kept" is no valid
// cache, so its survival shows that the file was not looked at.
TEST_F(CleanCacheFileTest, AnEmptyTableWritesNothingAndLeavesAFileOnDiskAlone) {
  newCache()->saveToFile(path, 1, configHash);
  EXPECT_FALSE(fs::exists(path));
  writeFile(path, "kept");
  newCache()->saveToFile(path, 1, configHash);
  EXPECT_EQ(readFile(path), "kept");
}

TEST_F(CleanCacheFileTest, SavingCreatesTheFolderWhenItIsMissing) {
  // Takes away the folder that SetUp made.
  fs::remove_all(path.parent_path());
  saveDigests(3);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(load().cache->entries(), 3u);
}

// A missing file is an ordinary case: nothing is logged, and the caller's bitmask keeps its
// starting value.
TEST_F(CleanCacheFileTest, NoFileLeavesEverythingAsItWas) {
  auto loaded = load();
  EXPECT_EQ(loaded.cache->entries(), 0u);
  EXPECT_EQ(loaded.bitmask, 0xDEADu);
  EXPECT_THAT(log.messages("oas cache"), IsEmpty());
}

// A header deciphered with the wrong key does not yield the expected contents, and is reported
// with the same 001 as a file of another version.
TEST_F(CleanCacheFileTest, AFileOfAnotherMachineOrAnotherKeyTextIsNotLoaded) {
  saveDigests(5);
  {
    // Replaces the serial number for this block; the fixture's own is back in force after it, so
    // the second save uses the first key again.
    platform::ScopedSerialNumberSource other(
        std::make_shared<platform::FixedSerialNumberSource>("W80231XYZ0P"));
    auto loaded = load();
    EXPECT_EQ(loaded.cache->entries(), 0u);
    EXPECT_EQ(loaded.bitmask, 0xDEADu);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THAT(log.messages("oas cache"), ElementsAre("Rebuilding Cache: 001"));

  // The key text's fixed parts are install settings: another maker word is another key.
  saveDigests(5);
  log.forget();
  // Written after the save, so that the file was enciphered under the old key text and is read
  // under the new one.
  ASSERT_TRUE(
      platform::plist::write(platform::installSettingsPath("cleancache"),
                             platform::Value(platform::Dictionary{{"KeyMaker", platform::Value("Other")}}),
                             platform::plist::Format::Xml, 0644));
  EXPECT_EQ(load().cache->entries(), 0u);
  EXPECT_THAT(log.messages("oas cache"), ElementsAre("Rebuilding Cache: 001"));
}

// Saving and loading must agree on the placeholder, or a machine without a serial number could not
// read its own file.
TEST_F(CleanCacheFileTest, AMachineWithoutSerialNumberUsesThePlaceholderForBothWays) {
  platform::ScopedSerialNumberSource none(std::make_shared<platform::FixedSerialNumberSource>(std::nullopt));
  saveDigests(4);
  EXPECT_EQ(load().cache->entries(), 4u);
  // Contains, not a full comparison, because the load also logs its success.
  EXPECT_THAT(log.messages("oas cache"),
              Contains("Hardware serial number is unset; system motherboard was repaired/replaced."));
  EXPECT_EQ(constructPassword(), "QX-NO-SERIAL-NUMBER/Quarix Anti-Virus Clean Cache");
}

TEST_F(CleanCacheFileTest, TheKeyTextIsCutTo63BytesOfWholeCharacters) {
  // The byte ff is not valid UTF-8 and comes back as "?", which makes the serial part 41 bytes
  // long.
  platform::ScopedSerialNumberSource longSerial(
      std::make_shared<platform::FixedSerialNumberSource>(std::string(40, 'S') + "\xff"));
  ASSERT_TRUE(
      platform::plist::write(platform::installSettingsPath("cleancache"),
                             platform::Value(platform::Dictionary{{"KeyProduct", platform::Value("Äö ü")}}),
                             platform::plist::Format::Xml, 0644));
  // 40 + "?" + "/Quarix " (8) = 49, then "Äö ü" (7 bytes): 56; within 63.
  EXPECT_EQ(constructPassword(), std::string(40, 'S') + "?/Quarix Äö ü");
  // Ten letters of two bytes would make 49 + 20 = 69 bytes, which is over the limit.
  ASSERT_TRUE(platform::plist::write(
      platform::installSettingsPath("cleancache"),
      platform::Value(platform::Dictionary{{"KeyProduct", platform::Value("ÄÄÄÄÄÄÄÄÄÄ")}}),
      platform::plist::Format::Xml, 0644));
  // 49 bytes, then seven two-byte letters fit (63), the eighth would not.
  EXPECT_EQ(constructPassword(), std::string(40, 'S') + "?/Quarix ÄÄÄÄÄÄÄ");
}

// The engine checksum in the header covers the data version and the list of data files, so a
// change in either gives 002.
TEST_F(CleanCacheFileTest, AFileOfOtherEngineDataIsNotLoaded) {
  saveDigests(5);
  version->info.set("DataVersion", platform::Value("5.92"));
  EXPECT_EQ(load().cache->entries(), 0u);
  EXPECT_FALSE(fs::exists(path));
  // Put back before the second save, so that the list is the one thing that differs at the next
  // load.
  version->info.set("DataVersion", platform::Value("5.91"));
  saveDigests(5);
  version->info.set("IDEList", platform::Value(platform::Array{platform::Value("a.vdb")}));
  EXPECT_EQ(load().cache->entries(), 0u);
  EXPECT_THAT(log.messages("oas cache"), ElementsAre("Rebuilding Cache: 002", "Rebuilding Cache: 002"));
}

// Files that are damaged are not taken: the table is purged, the file deleted.
TEST_F(CleanCacheFileTest, DamagedFilesAreNeitherLoadedNorKept) {
  struct Case {
    const char* name;
    std::uint32_t headerCount;
    std::string body;
    std::string checksummed;  // what the header's digests checksum covers
    std::vector<std::string> lines;
  };
  const std::string three = digestBytes(0, 3);
  std::string altered = three;
  // Flips one bit in the second digest, which covers bytes 32 to 63. The size stays right, so it
  // takes the checksum to notice.
  altered[40] ^= 1;
  // In the first row the checksum fits the four digests and just the count is wrong. The partial
  // digest makes 64 + 16 = 80 bytes, a multiple of four but short of three digests: 007. The
  // surplus piece makes 104 bytes, which still hold three whole digests, and is reported as 008.
  // With "12345" the body has 69 bytes, no multiple of four: 006.
  const Case cases[] = {
      {"four digests for three",
       3,
       digestBytes(0, 4),
       digestBytes(0, 4),
       {"Clean cache can not be loaded: 007"}},
      {"cut short", 3, digestBytes(0, 2), three, {"Clean cache can not be loaded: 007"}},
      {"a partial digest",
       3,
       digestBytes(0, 2) + std::string(16, 'p'),
       three,
       {"Clean cache can not be loaded: 007"}},
      {"a piece of a digest too many",
       3,
       three + std::string(8, 'p'),
       three,
       {"Clean cache can not be loaded: 008"}},
      {"not a multiple of four",
       3,
       digestBytes(0, 2) + "12345",
       three,
       {"Clean cache can not be loaded: 006"}},
      {"an altered digest", 3, altered, three, {"Clean cache can not be loaded: 008"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row writes its own file, as the load of the row before has deleted the last one.
    craft(headerFor(c.checksummed, c.headerCount), c.body);
    log.forget();
    auto loaded = load();
    EXPECT_EQ(loaded.cache->entries(), 0u);
    EXPECT_FALSE(loaded.cache->isFileClean(digestNumber(0)));
    EXPECT_EQ(loaded.bitmask, 0xDEADu);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(log.messages("oas cache"), c.lines);
  }
}

TEST_F(CleanCacheFileTest, AFileWithoutAWholeHeaderOrOfAnotherVersionIsNotLoaded) {
  // Shorter than the 128 bytes of a header, so there is nothing whole to decipher.
  writeFile(path, std::string(100, 'h'));
  EXPECT_EQ(load().cache->entries(), 0u);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THAT(log.messages("oas cache"), ElementsAre("decryptCacheData: failed to read the cache header",
                                                     "Clean cache is incompatible and will not be loaded"));

  log.forget();
  auto header = headerFor(digestBytes(0, 2), 2);
  // Everything else in this header is right, so the version alone causes the refusal.
  header.version = 3;
  craft(header, digestBytes(0, 2));
  EXPECT_EQ(load().cache->entries(), 0u);
  EXPECT_THAT(log.messages("oas cache"), ElementsAre("Rebuilding Cache: 001"));

  // An empty file is deleted without a word.
  log.forget();
  writeFile(path, "");
  EXPECT_EQ(load().cache->entries(), 0u);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THAT(log.messages("oas cache"), IsEmpty());
}

// The steps build on one another and on the same context, so their order matters.
TEST_F(CleanCacheFileTest, TheCipherRefusesPiecesThatAreNoWholeBlocksAndOutputItCannotHold) {
  crypto_ctx context;
  EXPECT_EQ(crypto_blocksize(), 16u);
  ASSERT_EQ(crypto_init_encrypt(&context, "key text"), 0);
  char in[32] = {}, out[32];
  EXPECT_EQ(crypto_update(&context, in, 10, out, sizeof out), 0);  // held back
  EXPECT_EQ(crypto_update(&context, in, 10, out, 8), -1);          // 16 would come out
  // The refused call before it took nothing, so 10 bytes were held: 10 + 10 = 20 gives one block
  // of 16 and leaves 4.
  EXPECT_EQ(crypto_update(&context, in, 10, out, sizeof out), 16);
  EXPECT_EQ(crypto_final(&context, out, sizeof out), -1);           // 4 bytes left: no padding
  EXPECT_EQ(crypto_update(&context, in, 16, out, sizeof out), -1);  // released
  // An empty key text has no bytes to repeat and is refused before a key is built.
  EXPECT_EQ(crypto_init(&context, 0, ""), -1);
  EXPECT_THAT(log.messages("oas cache"),
              ElementsAre("CCCryptorUpdate failed: -4301", "CCCryptorFinal failed: -4303",
                          "CCCryptorUpdate failed: -4300", "failed to create CCCryptor: -4300"));
}

}  // namespace
