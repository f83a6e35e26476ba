/*
 * Turns a key into a pair of paths, a data file and a key file, and stores, looks up and removes
 * blobs as such pairs. A store encrypts first, writes the key file and then the data file, and
 * last drops the pair filed under the older hash. A lookup tries the current hash, then the older
 * one, and decrypts at the end. The file work runs under mutex_, the cipher work outside it.
 * Listing and the older-hash lookup go by the name in the key file, and tidy clears what an
 * interrupted store leaves.
 */
#include "configd/blobstore/BlobStore.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "foundation/logger/Logger.h"
#include "platform/codec/Hex.h"
#include "platform/codec/OpenSsl.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

namespace configd {
namespace {

// The cipher may hand back up to one 16-byte block more than it was given in a call, so 4080 bytes
// in can mean 4096 out, exactly the buffer in cryptBlob. Raise one only with the other.
constexpr std::size_t kPiece = 4080;  // one page less a block
constexpr const char* kKeyName = "keyname";

std::string sha1Hex(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return platform::hexEncode(std::span<const std::uint8_t>(digest, sizeof digest));
}

// AES-128 reads exactly 16 bytes through the bare pointer cryptBlob passes, so the result must
// have that length. A 15-byte setting is replaced whole by the default, not padded; a 40-byte one
// is cut to its first 16. A changed setting leaves blobs stored before it undecryptable.
std::string blobKey() {
  std::string key = platform::installSetting("credentials", kBlobKeySetting, kDefaultBlobKey);
  if (key.size() < 16) key = kDefaultBlobKey;
  return key.substr(0, 16);
}

// A missing file, a missing entry and an entry that is not a string all give nothing, which
// compares unequal to any key, so callers can test the result against a key directly.
std::optional<std::string> keyNameIn(const std::filesystem::path& keyFile) {
  auto value = platform::plist::read(keyFile);
  const platform::Value* name = value ? value->find(kKeyName) : nullptr;
  if (!name || !name->isString()) return std::nullopt;
  return *name->asString();
}

bool writeKeyFile(const std::filesystem::path& keyFile, const std::string& key) {
  return platform::plist::write(keyFile,
                                platform::Value(platform::Dictionary{{kKeyName, platform::Value(key)}}),
                                platform::plist::Format::Xml);
}

// A missing folder sets the error code and is left alone. The removal is not recursive, so a
// folder that still holds another key's pair stays.
void removeFolderIfEmpty(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_empty(folder, ec) && !ec) std::filesystem::remove(folder, ec);
}

}  // namespace

std::filesystem::path BlobStore::persistDirectory() const {
  return platform::systemPath("/Library/Preferences/" + identifier_ + ".persisted");
}

std::string BlobStore::hashKey(std::string_view key) { return sha1Hex(key); }

// For "für", 4 bytes but 3 UTF-16 units, the first 3 bytes are hashed, which is "fü"; "füß", 5
// bytes and 3 units, gives the same hash. For an ASCII key both counts agree and the result equals
// hashKey.
std::string BlobStore::legacyHashKey(std::string_view key) {
  const std::size_t units = platform::utf8ToUtf16(key).size();
  return sha1Hex(key.substr(0, std::min(units, key.size())));
}

// Padding adds 1 to 16 bytes: 100 bytes encrypt to 112, and empty input to one block of 16.
// Decrypting empty input fails at the last step, so an empty data file reads as no blob.
std::optional<platform::Data> BlobStore::cryptBlob(const platform::Data& input, bool encrypt) {
  const std::string key = blobKey();
  const unsigned char iv[16] = {};
  platform::CipherCtxPtr context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  platform::Data result;
  unsigned char buffer[4096];
  for (std::size_t at = 0; at < input.size(); at += kPiece) {
    const int length = static_cast<int>(std::min(kPiece, input.size() - at));
    int written = 0;
    if (EVP_CipherUpdate(context.get(), buffer, &written, input.data() + at, length) != 1)
      return std::nullopt;
    result.insert(result.end(), buffer, buffer + written);
  }
  int written = 0;
  // A last step that fails (the padding of a damaged or foreign file) makes
  // the whole answer nothing: the data before it is not the blob either.
  if (EVP_CipherFinal_ex(context.get(), buffer, &written) != 1) return std::nullopt;
  result.insert(result.end(), buffer, buffer + written);
  return result;
}

BlobStore::Paths BlobStore::pathsFor(const std::string& hash) const {
  Paths paths;
  paths.folder = persistDirectory() / hash.substr(0, 2);
  paths.data = paths.folder / hash;
  paths.keyFile = paths.folder / (hash + ".plist");
  return paths;
}

// Equal hashes mean the older pair is the current one, and returning it would make persist delete
// the blob it has just written. The name check matters as well: the older name of "für" is the
// current name of "fü", whose blob must survive a removal of "für".
std::optional<BlobStore::Paths> BlobStore::legacyPairOf(const std::string& key) const {
  const std::string legacy = legacyHashKey(key);
  if (legacy == hashKey(key)) return std::nullopt;
  Paths paths = pathsFor(legacy);
  if (keyNameIn(paths.keyFile) != key) return std::nullopt;
  return paths;
}

// The data file goes first: if the work stops between the two, a key file without its blob
// remains, which tidy recognises. A data file left alone would still be found by read. Files
// already absent are no error.
void BlobStore::removePair(const Paths& paths) {
  std::error_code ec;
  std::filesystem::remove(paths.data, ec);
  std::filesystem::remove(paths.keyFile, ec);
  removeFolderIfEmpty(paths.folder);
}

BlobStore::StoreOutcome BlobStore::persist(const platform::Data& data, const std::string& key) {
  StoreOutcome outcome;
  auto encrypted = cryptBlob(data, true);
  if (!encrypted) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Failed to encrypt blob");
    return outcome;
  }
  const Paths paths = pathsFor(hashKey(key));

  platform::MutexLock lock(mutex_);
  std::error_code ec;
  std::filesystem::create_directories(paths.folder, ec);
  auto current = platform::plist::readWholeFile(paths.data);
  const bool keyFileNamesKey = keyNameIn(paths.keyFile) == key;
  // Comparing encrypted bytes works because equal content encrypts equally under one cipher key. A
  // matching blob whose key file is missing or names another key is still written again.
  if (current && *current == *encrypted && keyFileNamesKey) {
    outcome.stored = true;
    return outcome;
  }
  outcome.changed = true;
  // The key file first: while it is missing a new blob does not exist, and
  // the data file is replaced whole or not at all, so a failure at either
  // step leaves the previous blob as it was.
  if (!keyFileNamesKey && !writeKeyFile(paths.keyFile, key)) {
    if (!current) removeFolderIfEmpty(paths.folder);
    return outcome;
  }
  if (!platform::plist::writeAtomically(paths.data, *encrypted)) {
    // With no earlier blob, the key file just written would name one that does not exist, so the
    // pair is taken back.
    if (!current) removePair(paths);
    return outcome;
  }
  // The older pair goes after the new one is complete; until then it may be the one copy that read
  // can find.
  if (auto legacy = legacyPairOf(key)) removePair(*legacy);
  outcome.stored = true;
  return outcome;
}

std::optional<platform::Data> BlobStore::read(const std::string& key) {
  std::optional<platform::Data> file;
  {
    platform::MutexLock lock(mutex_);
    file = platform::plist::readWholeFile(pathsFor(hashKey(key)).data);
    if (!file) {
      if (auto legacy = legacyPairOf(key)) file = platform::plist::readWholeFile(legacy->data);
    }
  }
  if (!file) return std::nullopt;
  return cryptBlob(*file, false);
}

void BlobStore::remove(const std::string& key) {
  platform::MutexLock lock(mutex_);
  if (auto legacy = legacyPairOf(key)) removePair(*legacy);
  removePair(pathsFor(hashKey(key)));
}

std::size_t BlobStore::tidy() {
  platform::MutexLock lock(mutex_);
  // Leftovers and folders are collected first and removed after the walk, so the directory tree
  // does not change under the iterator. A missing store directory sets the error code at once and
  // the result is 0.
  std::vector<std::filesystem::path> leftovers;
  std::set<std::filesystem::path> folders;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(persistDirectory(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (it->is_directory(ec)) {
      folders.insert(path);
      continue;
    }
    // The stem drops ".plist" and so gives the name of the data file expected beside the key file.
    const bool keyWithoutBlob =
        path.extension() == ".plist" && !std::filesystem::exists(path.parent_path() / path.stem(), ec);
    if (platform::plist::isAtomicWriteTemporary(path.filename().string()) || keyWithoutBlob)
      leftovers.push_back(path);
  }
  std::size_t removed = 0;
  for (const auto& path : leftovers) removed += std::filesystem::remove(path, ec) ? 1 : 0;
  for (const auto& folder : folders) removeFolderIfEmpty(folder);
  return removed;
}

platform::Array BlobStore::keys() {
  platform::MutexLock lock(mutex_);
  platform::Array keys;
  // A store stopped before it removed the older pair leaves two key files naming one key; the set
  // lets that key be listed once. The order is that of the directory walk.
  std::set<std::string> seen;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(persistDirectory(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".plist") continue;
    if (auto name = keyNameIn(it->path()); name && seen.insert(*name).second) keys.emplace_back(*name);
  }
  return keys;
}

}  // namespace configd
