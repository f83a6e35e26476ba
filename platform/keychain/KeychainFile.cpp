/*
 * Reads and writes the keychain file: a plain header followed by a binary property list sealed
 * with AES-GCM. Reading goes through readFile, parseHeader and openContents, with the caller
 * finding the key between the last two from the header's salt, iterations and verifier. Changes go
 * through changeFile, which does the same under a lock, runs the caller's edit on the decoded
 * contents and writes a newly sealed file. The header bytes are authenticated with the content, so
 * its layout must stay the same in headerBytes and parseHeader.
 */
#include "platform/keychain/KeychainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/codec/Endian.h"
#include "platform/codec/UniqueFd.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"

namespace platform::keychainfile {
namespace {

constexpr char kMagic[4] = {'Q', 'X', 'K', 'C'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kKdfPbkdf2Sha256 = 1;
// 12 bytes up to the salt, then 16, 32 and 12, 72 in all. The salt starts at 12, the verifier at
// 28, the nonce at 60 and the sealed content at 72.
constexpr std::size_t kHeaderSize = 4 + 4 + 4 + sizeof(Salt) + sizeof(Digest) + sizeof(Nonce);
// A keychain holds a few credentials; anything far larger is no keychain of ours.
constexpr std::size_t kMaximumFileSize = 16 * 1024 * 1024;

// The result is both the start of the file and the associated data of the seal, so any change to
// these bytes makes existing files fail to open.
Data headerBytes(const Header& header) {
  Data bytes(kMagic, kMagic + 4);
  bytes.push_back(kVersion);
  bytes.push_back(kKdfPbkdf2Sha256);
  // Two zero bytes bring the iteration count to offset 8, where parseHeader reads it.
  bytes.push_back(0);
  bytes.push_back(0);
  // The default of 100000 is stored as 00 01 86 A0.
  appendBigEndian(bytes, header.iterations, 4);
  bytes.insert(bytes.end(), header.salt.begin(), header.salt.end());
  bytes.insert(bytes.end(), header.verifier.begin(), header.verifier.end());
  bytes.insert(bytes.end(), header.nonce.begin(), header.nonce.end());
  return bytes;
}

Value encodeAttributes(const KeychainAttributeList& list) {
  Dictionary attributes;
  for (const KeychainAttributeValue& a : list) attributes.set(keychainTagText(a.tag), Value(a.bytes));
  return Value(std::move(attributes));
}

// Packs four characters into a number, first character highest: "acct" becomes 0x61636374. The
// cast to an unsigned byte keeps characters above 0x7F from setting the higher bits through sign
// extension.
std::optional<KeychainAttribute> tagFromText(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  std::uint32_t tag = 0;
  for (char c : text) tag = (tag << 8) | std::uint8_t(c);
  return static_cast<KeychainAttribute>(tag);
}

// One bad tag or value rejects the whole list, so a later write can't silently drop an attribute
// that wasn't understood.
std::optional<KeychainAttributeList> decodeAttributes(const Value* value) {
  if (!value || !value->isDictionary()) return std::nullopt;
  KeychainAttributeList list;
  for (const auto& [text, bytes] : value->dictionaryValue()) {
    auto tag = tagFromText(text);
    if (!tag || !bytes.isData()) return std::nullopt;
    list.push_back({*tag, *bytes.asData()});
  }
  return list;
}

Value encodeChange(const Change& change) {
  return Value(Dictionary{{"generation", Value(change.generation)},
                          {"kind", Value(change.kind)},
                          {"id", Value(change.id)},
                          {"attributes", encodeAttributes(change.attributes)}});
}

// All four fields are required, and decodeContents rejects the file if one entry fails.
std::optional<Change> decodeChange(const Value& value) {
  const Value* generation = value.find("generation");
  const Value* kind = value.find("kind");
  const Value* id = value.find("id");
  auto attributes = decodeAttributes(value.find("attributes"));
  if (!generation || !generation->isNumber() || !kind || !kind->isNumber() || !id || !id->isNumber() ||
      !attributes) {
    return std::nullopt;
  }
  return Change{generation->uint64Value(), static_cast<std::uint32_t>(kind->uint64Value()), id->uint64Value(),
                std::move(*attributes)};
}

Value encodeRecord(const Record& record) {
  Dictionary item{{"id", Value(record.id)},
                  {"class", Value(record.itemClass)},
                  {"attributes", encodeAttributes(record.attributes)},
                  {"data", Value(record.data)}};
  // The key is left out when there is no access list. An empty list of applications is still
  // written, as it is not the same as no list.
  if (record.access) {
    Array trusted;
    for (const std::string& app : record.access->trustedApplications) trusted.emplace_back(app);
    item.set("access",
             Dictionary{{"descriptor", Value(record.access->descriptor)}, {"trusted", Value(trusted)}});
  }
  return Value(std::move(item));
}

std::optional<Record> decodeRecord(const Value& value) {
  const Value* id = value.find("id");
  const Value* itemClass = value.find("class");
  auto attributes = decodeAttributes(value.find("attributes"));
  const Value* data = value.find("data");
  if (!id || !id->isNumber() || !itemClass || !itemClass->isString() || !attributes || !data ||
      !data->isData()) {
    return std::nullopt;
  }
  Record record;
  record.id = id->uint64Value();
  record.itemClass = *itemClass->asString();
  record.data = *data->asData();
  record.attributes = std::move(*attributes);
  if (const Value* access = value.find("access")) {
    const Value* descriptor = access->find("descriptor");
    const Value* trusted = access->find("trusted");
    // A malformed access entry fails the record. Ignoring it would leave `access` empty, which
    // means that any program may read the data.
    if (!descriptor || !descriptor->isString() || !trusted || !trusted->isArray()) return std::nullopt;
    KeychainAccess a{*descriptor->asString(), {}};
    for (const Value& app : trusted->arrayValue()) {
      if (!app.isString()) return std::nullopt;
      a.trustedApplications.push_back(*app.asString());
    }
    record.access = std::move(a);
  }
  return record;
}

std::optional<Contents> decodeContents(const Data& plain) {
  auto root = plist::decode(std::span<const std::uint8_t>(plain));
  if (!root || !root->isDictionary()) return std::nullopt;
  const Value* next = root->find("nextItem");
  const Value* items = root->find("items");
  // The next id and the items are required; without the id, a new item could get one already in
  // use.
  if (!next || !next->isNumber() || !items || !items->isArray()) return std::nullopt;
  Contents contents;
  contents.nextId = next->uint64Value();
  // Generation and log are optional: without them the generation stays 0 and the log empty, and
  // event watchers fall back on comparing items.
  if (const Value* generation = root->find("generation")) contents.generation = generation->uint64Value();
  for (const Value& item : items->arrayValue()) {
    auto record = decodeRecord(item);
    // One unreadable item rejects the file, since the next write would otherwise store the list
    // without it.
    if (!record) return std::nullopt;
    contents.items.push_back(std::move(*record));
  }
  if (const Value* log = root->find("log"); log && log->isArray()) {
    for (const Value& entry : log->arrayValue()) {
      auto change = decodeChange(entry);
      if (!change) return std::nullopt;
      contents.log.push_back(std::move(*change));
    }
  }
  return contents;
}

KeychainStatus readAll(int fd, Data* bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kKeychainIOError;
  // The size is checked before the buffer is allocated. Directories, pipes and devices are turned
  // away as no keychain.
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaximumFileSize)
    return kKeychainInvalidKeychain;
  bytes->assign(static_cast<std::size_t>(st.st_size), 0);
  std::size_t done = 0;
  while (done < bytes->size()) {
    // Reads at explicit offsets, so the result doesn't depend on the descriptor's position, which
    // matters for the descriptor borrowed from the file lock.
    ssize_t n = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kKeychainIOError;
    // The file became shorter since fstat; the resize below cuts the buffer to what was read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes->resize(done);
  return kKeychainSuccess;
}

}  // namespace

// Stamps the entry with the current generation, which changeFile has already counted up. Called
// after that step, the entry matches the generation the file is saved with.
void Contents::record(KeychainEventKind kind, const Record& item) {
  log.push_back(Change{generation, static_cast<std::uint32_t>(kind), item.id, item.attributes});
  // Drops the oldest entries: with 65 in the log, the first one goes and 64 stay.
  if (log.size() > kChangeLogSize) log.erase(log.begin(), log.end() - kChangeLogSize);
}

// Leaves out the nonce, which is new with every write, so the owner stays the same while the
// content changes.
KeyOwner ownerOf(const std::filesystem::path& path, const Header& header) {
  return KeyOwner{path, header.salt, header.iterations, header.verifier};
}

KeychainStatus readFile(const std::filesystem::path& path, Data* bytes) {
  // O_NONBLOCK keeps the open from waiting on a pipe at this path, and O_NOFOLLOW makes a symbolic
  // link there fail, reported as an I/O error.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return errno == ENOENT || errno == ENOTDIR ? kKeychainNoSuchKeychain : kKeychainIOError;
  return readAll(fd.get(), bytes);
}

KeychainStatus parseHeader(const Data& file, Header* header) {
  // The size comes first, as the checks and copies after it read fixed offsets within the first 72
  // bytes.
  if (file.size() < kHeaderSize || !std::equal(kMagic, kMagic + 4, file.begin()) || file[4] != kVersion ||
      file[5] != kKdfPbkdf2Sha256) {
    return kKeychainInvalidKeychain;
  }
  const auto iterations = static_cast<std::uint32_t>(loadBigEndian(file.data() + 8, 4));
  // Checked before the count is used to derive a key: the seal can't vouch for the header until a
  // key exists, and a huge count would keep the derivation busy for very long.
  if (iterations == 0 || iterations > kMaximumIterations) return kKeychainInvalidKeychain;
  header->iterations = iterations;
  // Copies salt, verifier and nonce in the order headerBytes wrote them.
  auto at = file.begin() + 12;
  std::copy_n(at, header->salt.size(), header->salt.begin());
  at += header->salt.size();
  std::copy_n(at, header->verifier.size(), header->verifier.begin());
  at += header->verifier.size();
  std::copy_n(at, header->nonce.size(), header->nonce.begin());
  return kKeychainSuccess;
}

KeychainStatus openContents(const Data& file, const Header& header, const KeychainKey& key,
                            Contents* contents) {
  std::span<const std::uint8_t> all(file);
  // The first 72 bytes go in as associated data, so a change to any header byte fails here just
  // like a change to the content.
  auto plain = open(key, header.nonce, all.first(kHeaderSize), all.subspan(kHeaderSize));
  // A wrong key and a damaged file look the same at this point. `contents` is written only on
  // success.
  if (!plain) return kKeychainInvalidKeychain;
  auto decoded = decodeContents(*plain);
  // The decrypted bytes are cleared before the decoding result is checked, so this happens on both
  // outcomes.
  std::fill(plain->begin(), plain->end(), 0);
  if (!decoded) return kKeychainInvalidKeychain;
  *contents = std::move(*decoded);
  return kKeychainSuccess;
}

Data sealFile(Header header, const KeychainKey& key, const Contents& contents) {
  // AES-GCM must not use a nonce twice with one key, and the key stays the same from write to
  // write. The nonce has to be set before headerBytes runs, because it is part of the header.
  header.nonce = randomNonce();
  Array items;
  for (const Record& record : contents.items) items.push_back(encodeRecord(record));
  Array log;
  for (const Change& change : contents.log) log.push_back(encodeChange(change));
  Value root(Dictionary{{"nextItem", Value(contents.nextId)},
                        {"generation", Value(contents.generation)},
                        {"items", Value(std::move(items))},
                        {"log", Value(std::move(log))}});
  auto plain = plist::encode(root, plist::Format::Binary);
  // Thrown before anything is written, so in changeFile the existing file stays as it was.
  if (!plain) throw std::runtime_error("keychain content cannot be encoded");
  Data file = headerBytes(header);
  // `file` holds just the header here, the same 72 bytes openContents passes in. The sealed
  // content is appended only afterwards.
  Data sealed = seal(key, header.nonce, file, *plain);
  std::fill(plain->begin(), plain->end(), 0);
  file.insert(file.end(), sealed.begin(), sealed.end());
  return file;
}

KeychainStatus createFile(const std::filesystem::path& path, const Data& bytes) {
  std::error_code ec;
  // The error is not looked at here: without the folder, writing the staging file fails and gives
  // kKeychainIOError.
  std::filesystem::create_directories(path.parent_path(), ec);
  // Looks at the path itself, so even a symbolic link to nothing counts as taken. This is an early
  // answer only; the link below decides between two creators.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return kKeychainDuplicateKeychain;
  // Written whole under a name of its own, then linked into place: linking
  // never replaces, so of two creators exactly one wins.
  std::random_device random;
  // In the target's own folder, as a hard link can't cross file systems. Process id and random
  // number keep creators off each other's staging file.
  std::filesystem::path staging =
      path.parent_path() / ("." + path.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                            std::to_string(random()));
  if (!plist::writeAtomically(staging, bytes, 0600)) return kKeychainIOError;
  const int linked = ::link(staging.c_str(), path.c_str());
  // Saved at once, since unlink may overwrite errno.
  const int error = errno;
  ::unlink(staging.c_str());
  // EEXIST means another creator got there after the check above.
  if (linked != 0) return error == EEXIST ? kKeychainDuplicateKeychain : kKeychainIOError;
  return kKeychainSuccess;
}

// The lock covers everything from the read to the write, so two processes changing the file can't
// lose each other's edits.
KeychainStatus changeFile(const std::filesystem::path& path, const KeyOwner& expected, const KeychainKey& key,
                          const std::function<KeychainStatus(Contents&)>& change) {
  auto lock = FileLock::acquire(path, false);
  if (!lock) return errno == ENOENT || errno == ENOTDIR ? kKeychainNoSuchKeychain : kKeychainIOError;
  Data file;
  Header header;
  Contents contents;
  // Reads through the lock's own descriptor, so the bytes come from the file that was locked.
  if (KeychainStatus s = readAll(lock->fd(), &file); s != kKeychainSuccess) return s;
  if (KeychainStatus s = parseHeader(file, &header); s != kKeychainSuccess) return s;
  const KeyOwner now = ownerOf(path, header);
  // Salt, iterations and verifier identify the keychain. Checking them first tells a replaced
  // keychain from a damaged one, which openContents could not.
  if (now.salt != expected.salt || now.iterations != expected.iterations ||
      now.verifier != expected.verifier) {
    return kKeychainInteractionNotAllowed;  // another keychain took this one's place
  }
  if (KeychainStatus s = openContents(file, header, key, &contents); s != kKeychainSuccess) return s;
  // Counted up before the edit so that Contents::record stamps the new number: with 7 in the file,
  // the edit sees 8. If the edit fails, nothing is written and the file stays at 7.
  contents.generation += 1;
  if (KeychainStatus s = change(contents); s != kKeychainSuccess) return s;
  // Replaced as a whole because readFile takes no lock and must not meet a half-written file.
  if (!plist::writeAtomically(path, sealFile(header, key, contents), 0600)) return kKeychainIOError;
  return kKeychainSuccess;
}

KeychainStatus deleteFile(const std::filesystem::path& path) {
  // Taking the lock keeps the deletion from falling between another process's read and write,
  // which would bring the file back.
  auto lock = FileLock::acquire(path, false);
  if (!lock) return errno == ENOENT || errno == ENOTDIR ? kKeychainNoSuchKeychain : kKeychainIOError;
  // The file can be gone by now despite the lock, and is then reported as missing.
  if (::unlink(path.c_str()) != 0) return errno == ENOENT ? kKeychainNoSuchKeychain : kKeychainIOError;
  return kKeychainSuccess;
}

}  // namespace platform::keychainfile
