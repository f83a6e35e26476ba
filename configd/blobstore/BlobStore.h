#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Mutex.h"
#include "platform/value/Value.h"

// A domain's store of named blobs: each blob AES-128-CBC encrypted in a file
// of its own, "<folder>/<h0h1>/<hash>", with a key file "<hash>.plist"
// {"keyname": key} beside it, the hash being the SHA-1 of the key's UTF-8
// form as 40 lower-case hexadecimal characters. The cipher's key is install
// setting "credentials"/"BlobKey" (its first 16 bytes); the vector is zero,
// so one blob always encrypts to the same bytes.
//
// Earlier versions hashed only as many bytes of the key as it has UTF-16
// units, so keys beyond ASCII could share a file. A blob found under such a
// name is read only when its key file names the key asked for, and a store or
// delete of that key removes it.
//
// Any thread may call; the blob lock serialises the file work of one domain.
namespace configd {

inline constexpr const char* kBlobKeySetting = "BlobKey";
inline constexpr const char* kDefaultBlobKey = "Brindle Gates Lookup plus Filters";

class BlobStore {
 public:
  explicit BlobStore(std::string identifier) : identifier_(std::move(identifier)) {}

  // systemPath("/Library/Preferences/<identifier>.persisted")
  std::filesystem::path persistDirectory() const;

  struct StoreOutcome {
    bool stored = false;   // the blob is there with this content
    bool changed = false;  // a write was attempted
  };
  // A failed store leaves the previous blob whole, and a new one nothing.
  StoreOutcome persist(const platform::Data& data, const std::string& key) QX_EXCLUDES(mutex_);
  // Nothing when there is no blob or it does not decrypt.
  std::optional<platform::Data> read(const std::string& key) QX_EXCLUDES(mutex_);
  void remove(const std::string& key) QX_EXCLUDES(mutex_);
  platform::Array keys() QX_EXCLUDES(mutex_);
  // For the start: removes what stores cut short left, temporary files and
  // key files without their blob; the number of files removed.
  std::size_t tidy() QX_EXCLUDES(mutex_);

  static std::string hashKey(std::string_view key);
  // The name earlier versions gave the key.
  static std::string legacyHashKey(std::string_view key);
  // AES-128-CBC with PKCS#7 padding; nothing when any step fails (a last
  // block whose padding does not hold included).
  static std::optional<platform::Data> cryptBlob(const platform::Data& input, bool encrypt);

 private:
  struct Paths {
    std::filesystem::path folder;
    std::filesystem::path data;
    std::filesystem::path keyFile;
  };
  Paths pathsFor(const std::string& hash) const;
  // The legacy pair of the key, when it has one of its own and it names the key.
  std::optional<Paths> legacyPairOf(const std::string& key) const QX_REQUIRES(mutex_);
  static void removePair(const Paths& paths);

  const std::string identifier_;
  platform::Mutex mutex_;
};

}  // namespace configd
