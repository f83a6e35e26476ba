/*
 * Keeps ordered lists of keychain paths under two keys of one property list file. Reading parses
 * the file afresh on each call and picks one key's array. Changing goes through a single
 * read-modify-write routine that takes a file lock, lets the caller's function alter the list in
 * memory, and writes the whole dictionary back. Nothing is cached in memory between calls.
 */
#include "platform/keychain/KeychainSearchList.h"

#include <functional>
#include <optional>

#include "platform/core/SystemPath.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/keychain/KeychainInternals.h"
#include "platform/plist/Plist.h"
#include "platform/system/FileLock.h"

namespace platform {
namespace {

// User and Dynamic fall to the default, so callers turn them away before they touch the file.
std::optional<const char*> domainKey(KeychainPreferenceDomain domain) {
  switch (domain) {
    case KeychainPreferenceDomain::System:
      return "System";
    case KeychainPreferenceDomain::Common:
      return "Common";
    default:
      return std::nullopt;
  }
}

// A file that can't be read, or whose root is no dictionary, counts as having no lists, so the
// first edit starts from an empty dictionary.
Dictionary readLists() {
  auto root = plist::read(keychainSearchListFile());
  if (root && root->isDictionary()) return root->dictionaryValue();
  return {};
}

// A missing key or a value that is no array gives an empty list. Entries that are not strings are
// skipped, so the next edit of that list writes it back without them.
std::vector<std::filesystem::path> listOf(const Dictionary& lists, const char* key) {
  std::vector<std::filesystem::path> list;
  if (const Value* entries = lists.find(key); entries && entries->isArray()) {
    for (const Value& entry : entries->arrayValue()) {
      if (const std::string* path = entry.asString()) list.emplace_back(*path);
    }
  }
  return list;
}

}  // namespace

std::filesystem::path keychainSearchListFile() {
  return systemPath("/Library/Preferences/com.quarix.keychains.plist");
}

KeychainStatus copyKeychainSearchList(KeychainPreferenceDomain domain,
                                      std::vector<std::filesystem::path>* list) {
  auto key = domainKey(domain);
  if (!key) return kKeychainUnimplemented;
  if (!list) return kKeychainParamError;
  *list = listOf(readLists(), *key);
  return kKeychainSuccess;
}

KeychainStatus editKeychainSearchList(KeychainPreferenceDomain domain,
                                      const std::function<void(std::vector<std::filesystem::path>&)>& edit) {
  auto key = domainKey(domain);
  if (!key) return kKeychainUnimplemented;
  const auto file = keychainSearchListFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // One lock for the file: edits of either list never lose one another.
  auto lock = FileLock::acquire(file, true);
  if (!lock) return kKeychainIOError;
  // Read only once the lock is held: a copy read earlier could lack another writer's change, and
  // the write below would then undo it.
  Dictionary lists = readLists();
  std::vector<std::filesystem::path> list = listOf(lists, *key);
  edit(list);
  Array entries;
  for (const auto& path : list) entries.emplace_back(path.string());
  lists.set(*key, Value(std::move(entries)));
  return plist::write(file, Value(std::move(lists)), plist::Format::Xml, 0644) ? kKeychainSuccess
                                                                               : kKeychainIOError;
}

KeychainStatus setKeychainSearchList(KeychainPreferenceDomain domain,
                                     const std::vector<std::filesystem::path>& list) {
  return editKeychainSearchList(domain, [&](std::vector<std::filesystem::path>& current) { current = list; });
}

}  // namespace platform
