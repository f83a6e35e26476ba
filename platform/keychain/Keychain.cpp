/*
 * Implements keychain and item handles on top of the file functions in keychainfile. Handles share
 * an Impl with the path and, once unlocked, the file's owner data and derived key. The items stay
 * in the file: each look-up reads it, compares it with the held owner and decrypts it anew.
 * Adding, modifying and removing items goes through changeContents, whose callback edits the
 * decoded list and records an event. A handle from open holds no key until unlock succeeds, while
 * create returns one that already does.
 */
#include "platform/keychain/Keychain.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/keychain/KeychainEvents.h"
#include "platform/keychain/KeychainInternals.h"

namespace platform {
namespace {

using keychainfile::Contents;
using keychainfile::Record;

// A missing attribute and an empty one both come back as "", so clashes treats an item without an
// account like one whose account is empty.
std::string attributeText(const Record& record, KeychainAttribute tag) {
  for (const KeychainAttributeValue& a : record.attributes) {
    if (a.tag == tag) return std::string(a.bytes.begin(), a.bytes.end());
  }
  return {};
}

// An empty filter skips its test instead of asking for an empty attribute: service "mail" with
// account "" accepts the first "mail" item, whatever its account.
bool matches(const Record& record, std::string_view service, std::string_view account) {
  return record.itemClass == "genp" &&
         (service.empty() || attributeText(record, KeychainAttribute::Service) == service) &&
         (account.empty() || attributeText(record, KeychainAttribute::Account) == account);
}

// Two generic passwords with one service and account cannot live side by side.
bool clashes(const Contents& contents, const Record& candidate) {
  const std::string service = attributeText(candidate, KeychainAttribute::Service);
  const std::string account = attributeText(candidate, KeychainAttribute::Account);
  return std::any_of(contents.items.begin(), contents.items.end(), [&](const Record& other) {
    // Skipping the candidate's own id lets modify store an item under its unchanged service and
    // account without clashing with its old self.
    return other.id != candidate.id && other.itemClass == candidate.itemClass &&
           attributeText(other, KeychainAttribute::Service) == service &&
           attributeText(other, KeychainAttribute::Account) == account;
  });
}

// Known tags keep their place and new ones go to the end: merging [acct, labl] into [svce, acct]
// gives [svce, acct, labl] with the new acct bytes. A tag given twice in the changes ends with its
// last value.
void mergeAttributes(KeychainAttributeList& into, const KeychainAttributeList& changes) {
  for (const KeychainAttributeValue& change : changes) {
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& a) { return a.tag == change.tag; });
    if (it != into.end()) {
      it->bytes = change.bytes;
    } else {
      into.push_back(change);
    }
  }
}

// An item with no access record may be read by every caller, one with an empty list by none, since
// any_of over no programs is false.
bool mayReadData(const Record& record) {
  return !record.access || keychainCallerIsTrusted(record.access->trustedApplications);
}

std::optional<std::string> ownExecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.string();
}

// The file's items with the key of this reference.
KeychainStatus readContents(const Keychain::Impl* impl, std::optional<Keychain::Impl::Unlocked>* state,
                            Contents* contents) {
  if (!impl) return kKeychainInvalidReference;
  *state = impl->state();
  if (!*state) return kKeychainInteractionNotAllowed;
  Data file;
  keychainfile::Header header;
  if (KeychainStatus s = keychainfile::readFile(impl->path, &file); s != kKeychainSuccess) return s;
  if (KeychainStatus s = keychainfile::parseHeader(file, &header); s != kKeychainSuccess) return s;
  const auto owner = keychainfile::ownerOf(impl->path, header);
  // The file at this path may have been replaced since the unlock. A different salt or verifier
  // means the held key belongs to another file, so the answer is the one for a locked keychain and
  // openContents is not tried with a foreign key.
  if (owner.salt != (*state)->owner.salt || owner.verifier != (*state)->owner.verifier) {
    return kKeychainInteractionNotAllowed;
  }
  return keychainfile::openContents(file, header, (*state)->key, contents);
}

KeychainStatus changeContents(const Keychain::Impl* impl,
                              const std::function<KeychainStatus(Contents&)>& change) {
  if (!impl) return kKeychainInvalidReference;
  auto state = impl->state();
  if (!state) return kKeychainInteractionNotAllowed;
  return keychainfile::changeFile(impl->path, state->owner, state->key, change);
}

}  // namespace

// Takes the bytes from the highest down, undoing keychainTag: 0x73766365 shifted by 16 is 0x7376,
// the cast to char keeps 0x76, and the four together read "svce".
std::string keychainTagText(KeychainAttribute tag) {
  const auto value = static_cast<std::uint32_t>(tag);
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

KeychainAttributeValue KeychainAttributeValue::text(KeychainAttribute tag, std::string_view value) {
  return {tag, Data(value.begin(), value.end())};
}

KeychainAttributeValue KeychainAttributeValue::number(KeychainAttribute tag, std::uint32_t value) {
  Data bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return {tag, std::move(bytes)};
}

KeychainAttributeValue KeychainAttributeValue::byte(KeychainAttribute tag, std::uint8_t value) {
  return {tag, Data{value}};
}

std::string keychainStatusMessage(KeychainStatus status) {
  switch (status) {
    case kKeychainSuccess:
      return "No error.";
    case kKeychainUnimplemented:
      return "This keychain function is not implemented.";
    case kKeychainIOError:
      return "The keychain file could not be read or written.";
    case kKeychainParamError:
      return "One or more parameters passed to a keychain function were not valid.";
    case kKeychainAuthFailed:
      return "The password does not open the keychain.";
    case kKeychainNoSuchKeychain:
      return "The specified keychain could not be found.";
    case kKeychainInvalidKeychain:
      return "The specified keychain is not a valid keychain file.";
    case kKeychainDuplicateKeychain:
      return "A keychain with the same name already exists.";
    case kKeychainDuplicateItem:
      return "The specified item already exists in the keychain.";
    case kKeychainItemNotFound:
      return "The specified item could not be found in the keychain.";
    case kKeychainInvalidReference:
      return "The keychain reference is not valid.";
    case kKeychainInteractionNotAllowed:
      return "The keychain is locked, or this program may not use the item's password.";
    default:
      return "Keychain error " + std::to_string(status) + ".";
  }
}

KeychainStatus keychainTrustedApplication(std::string_view path, std::string* application) {
  if (path.empty() || path.front() != '/') return kKeychainParamError;
  *application = std::string(path);
  return kKeychainSuccess;
}

bool keychainCallerIsTrusted(const std::vector<std::string>& trustedApplications) {
  std::error_code ec;
  // The kernel's link names the running file; a replaced or deleted one
  // ("... (deleted)") resolves to nothing and is trusted by no list.
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return false;
  // Both sides are resolved, so an entry that is a symbolic link to the running program matches.
  // An entry that cannot be resolved is passed over and the rest of the list still counts.
  return std::any_of(trustedApplications.begin(), trustedApplications.end(), [&](const std::string& app) {
    std::error_code appError;
    auto resolved = std::filesystem::canonical(app, appError);
    return !appError && resolved == self;
  });
}

std::filesystem::path keychainFilePath(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // Normalises the text alone: "/data/x/../k" becomes "/data/k" without a look at the disk. One
  // spelling per file matters because the search lists are compared by path equality.
  return (ec ? path : absolute).lexically_normal();
}

const std::filesystem::path& Keychain::path() const {
  static const std::filesystem::path none;
  return impl_ ? impl_->path : none;
}

KeychainStatus Keychain::open(const std::filesystem::path& path, Keychain* keychain) {
  if (path.empty() || !keychain) return kKeychainParamError;
  auto file = keychainFilePath(path);
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a keychain is answered like a missing
  // file. The content is not read here; unlock finds out whether it is a keychain.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)))
    return kKeychainNoSuchKeychain;
  *keychain = Keychain(std::make_shared<Impl>(std::move(file)));
  return kKeychainSuccess;
}

KeychainStatus Keychain::create(const std::filesystem::path& path, std::string_view password,
                                Keychain* keychain) {
  if (path.empty()) return kKeychainParamError;
  auto file = keychainFilePath(path);
  keychainfile::Header header;
  // The order is fixed: the key depends on the salt, the verifier on the key, and sealFile takes
  // the finished header.
  header.salt = keychainfile::randomSalt();
  const keychainfile::KeychainKey key = keychainfile::deriveKey(password, header.salt, header.iterations);
  header.verifier = key.verifier();
  const Contents empty;
  if (KeychainStatus s = keychainfile::createFile(file, keychainfile::sealFile(header, key, empty));
      s != kKeychainSuccess) {
    return s;
  }
  const auto owner = keychainfile::ownerOf(file, header);
  // Puts the fresh key in the process's cache, so a later unlock of this file with the same
  // password can skip the derivation.
  keychainfile::rememberKey(owner, password, key);
  keychainUnlocked(file, empty, header.salt);

  editKeychainSearchList(KeychainPreferenceDomain::Common, [&](std::vector<std::filesystem::path>& list) {
    // The list may still name this path from an earlier file that was not deleted through remove,
    // so it is added only when absent.
    if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
  });
  if (keychain) {
    auto impl = std::make_shared<Impl>(file);
    impl->setState(Impl::Unlocked{owner, key});
    *keychain = Keychain(std::move(impl));
  }
  return kKeychainSuccess;
}

KeychainStatus Keychain::unlock(std::string_view password) {
  if (!impl_) return kKeychainInvalidReference;
  Data file;
  keychainfile::Header header;
  Contents contents;
  if (KeychainStatus s = keychainfile::readFile(impl_->path, &file); s != kKeychainSuccess) return s;
  if (KeychainStatus s = keychainfile::parseHeader(file, &header); s != kKeychainSuccess) return s;
  const auto owner = keychainfile::ownerOf(impl_->path, header);
  auto key = keychainfile::keyForPassword(owner, password);
  if (!key) return kKeychainAuthFailed;
  if (KeychainStatus s = keychainfile::openContents(file, header, *key, &contents); s != kKeychainSuccess)
    return s;
  // Set only after the password and the seal have both passed, so a failed unlock leaves the
  // earlier state alone: a handle that was already unlocked stays so after a wrong password.
  impl_->setState(Impl::Unlocked{owner, *key});
  keychainUnlocked(impl_->path, contents, header.salt);
  return kKeychainSuccess;
}

void Keychain::lock() {
  // Copies of a handle share one Impl, so they are all locked together; a handle from another open
  // call has its own.
  if (impl_) impl_->setState(std::nullopt);
}

bool Keychain::isUnlocked() const { return impl_ && impl_->state().has_value(); }

KeychainStatus Keychain::remove() {
  if (!impl_) return kKeychainInvalidReference;
  // The file goes first: if it cannot be deleted, the search lists keep naming it.
  KeychainStatus status = keychainfile::deleteFile(impl_->path);
  if (status != kKeychainSuccess) return status;
  for (auto domain : {KeychainPreferenceDomain::System, KeychainPreferenceDomain::Common}) {
    editKeychainSearchList(domain,
                           [&](std::vector<std::filesystem::path>& list) { std::erase(list, impl_->path); });
  }
  return kKeychainSuccess;
}

KeychainStatus Keychain::findGenericPassword(std::string_view service, std::string_view account,
                                             KeychainItem* item, Data* passwordData) const {
  std::optional<Impl::Unlocked> state;
  Contents contents;
  if (KeychainStatus s = readContents(impl_.get(), &state, &contents); s != kKeychainSuccess) return s;
  auto it = std::find_if(contents.items.begin(), contents.items.end(),
                         [&](const Record& r) { return matches(r, service, account); });
  if (it == contents.items.end()) return kKeychainItemNotFound;
  if (passwordData) {
    // The first match decides: when the caller is not in its list, later matches are not tried.
    // Checking before any output is written leaves both outputs untouched on refusal.
    if (!mayReadData(*it)) return kKeychainInteractionNotAllowed;
    *passwordData = it->data;
  }
  if (item) *item = KeychainInternals::item(*this, *it);
  return kKeychainSuccess;
}

KeychainStatus Keychain::addGenericPassword(const KeychainAttributeList& attributes, const Data& passwordData,
                                            const std::optional<KeychainAccess>& access, KeychainItem* item) {
  Record added;
  added.attributes = attributes;
  added.data = passwordData;
  if (access) {
    added.access = access;
  } else {
    // The platform's default: the program that made the item.
    KeychainAccess own{attributeText(added, KeychainAttribute::Service), {}};
    if (auto exe = ownExecutable()) own.trustedApplications.push_back(*exe);
    added.access = std::move(own);
  }
  KeychainStatus status = changeContents(impl_.get(), [&](Contents& contents) {
    // The id comes from the contents being edited, and nextId moves on only after the clash test,
    // so a duplicate leaves the contents as they were. The lambda holds added by reference, which
    // is how the handle built below gets the id.
    added.id = contents.nextId;
    if (clashes(contents, added)) return kKeychainDuplicateItem;
    contents.nextId += 1;
    contents.items.push_back(added);
    contents.record(KeychainEventKind::Add, added);
    return kKeychainSuccess;
  });
  if (status == kKeychainSuccess && item) *item = KeychainInternals::item(*this, added);
  return status;
}

std::optional<Data> KeychainItem::attribute(KeychainAttribute tag) const {
  for (const KeychainAttributeValue& a : attributes_) {
    if (a.tag == tag) return a.bytes;
  }
  return std::nullopt;
}

KeychainStatus KeychainItem::copyData(Data* passwordData) const {
  std::optional<Keychain::Impl::Unlocked> state;
  Contents contents;
  if (KeychainStatus s = readContents(keychain_.impl_.get(), &state, &contents); s != kKeychainSuccess)
    return s;
  // Looks by id, so the handle finds its item even after its service or account was changed
  // elsewhere.
  auto it = std::find_if(contents.items.begin(), contents.items.end(),
                         [&](const Record& r) { return r.id == id_; });
  if (it == contents.items.end()) return kKeychainItemNotFound;
  if (!mayReadData(*it)) return kKeychainInteractionNotAllowed;
  if (passwordData) *passwordData = it->data;
  return kKeychainSuccess;
}

KeychainStatus KeychainItem::modify(const KeychainAttributeList& attributes, const Data* passwordData) {
  KeychainAttributeList merged;
  KeychainStatus status = changeContents(keychain_.impl_.get(), [&](Contents& contents) {
    auto it = std::find_if(contents.items.begin(), contents.items.end(),
                           [&](const Record& r) { return r.id == id_; });
    if (it == contents.items.end()) return kKeychainItemNotFound;
    if (passwordData && !mayReadData(*it)) return kKeychainInteractionNotAllowed;
    // The changes go to a copy first, so a clash returns before the stored item has been altered.
    Record changed = *it;
    mergeAttributes(changed.attributes, attributes);
    if (passwordData) changed.data = *passwordData;
    if (clashes(contents, changed)) return kKeychainDuplicateItem;
    *it = changed;
    contents.record(KeychainEventKind::Update, changed);
    merged = changed.attributes;
    return kKeychainSuccess;
  });
  // The handle takes the merged attributes only when the change succeeded, so it does not show
  // values that were refused.
  if (status == kKeychainSuccess) attributes_ = std::move(merged);
  return status;
}

KeychainStatus KeychainItem::remove() {
  return changeContents(keychain_.impl_.get(), [&](Contents& contents) {
    auto it = std::find_if(contents.items.begin(), contents.items.end(),
                           [&](const Record& r) { return r.id == id_; });
    if (it == contents.items.end()) return kKeychainItemNotFound;
    // Recorded before the erase, which invalidates the iterator and with it the record being
    // reported.
    contents.record(KeychainEventKind::Delete, *it);
    contents.items.erase(it);
    return kKeychainSuccess;
  });
}

// Empties the process's key cache; it does not go through the open handles to lock them.
void forgetKeychainKeys() { keychainfile::forgetKeys(); }

}  // namespace platform
