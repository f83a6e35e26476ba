#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainCrypto.h"
#include "platform/keychain/KeychainEvents.h"
#include "platform/system/FileLock.h"

// The keychain file: its header, its sealed item list and the locked
// read-modify-write every change goes through.
namespace platform::keychainfile {

struct Header {
  std::uint32_t iterations = kDefaultIterations;
  Salt salt{};
  Digest verifier{};
  Nonce nonce{};
};

struct Record {
  std::uint64_t id = 0;
  std::string itemClass = "genp";
  KeychainAttributeList attributes;
  Data data;
  std::optional<KeychainAccess> access;  // nothing: any program may read the data
  friend bool operator==(const Record&, const Record&) = default;
};

// One change of the file: what the event watchers of other processes
// replay (no password data). The file keeps the last kChangeLogSize.
struct Change {
  std::uint64_t generation = 0;
  std::uint32_t kind = 0;  // KeychainEventKind
  std::uint64_t id = 0;
  KeychainAttributeList attributes;
};
inline constexpr std::size_t kChangeLogSize = 64;

struct Contents {
  std::uint64_t nextId = 1;
  std::uint64_t generation = 0;  // one more with every change
  std::vector<Record> items;
  std::vector<Change> log;  // oldest first

  void record(KeychainEventKind kind, const Record& item);
};

KeyOwner ownerOf(const std::filesystem::path& path, const Header& header);

// The whole file: kKeychainNoSuchKeychain when missing, kKeychainIOError when unreadable.
KeychainStatus readFile(const std::filesystem::path& path, Data* bytes);
// kKeychainInvalidKeychain for anything that is no keychain file of ours.
KeychainStatus parseHeader(const Data& file, Header* header);
// kKeychainInvalidKeychain when the seal does not hold.
KeychainStatus openContents(const Data& file, const Header& header, const KeychainKey& key,
                            Contents* contents);
// The file for the contents under a fresh nonce.
Data sealFile(Header header, const KeychainKey& key, const Contents& contents);

// Writes a new keychain file; kKeychainDuplicateKeychain when one exists.
KeychainStatus createFile(const std::filesystem::path& path, const Data& bytes);
// Under the file's lock: reads, opens with the key (which must belong to
// the file now there, else kKeychainInteractionNotAllowed), counts the
// generation up, applies the change and, when it answers 0, writes the
// result in place of the file.
KeychainStatus changeFile(const std::filesystem::path& path, const KeyOwner& expected, const KeychainKey& key,
                          const std::function<KeychainStatus(Contents&)>& change);
KeychainStatus deleteFile(const std::filesystem::path& path);

}  // namespace platform::keychainfile
