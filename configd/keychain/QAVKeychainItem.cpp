/*
 * Opens, creates and deletes the two Quarix keychains and reads and writes the password items in
 * them. openKeychain fills two process-wide references that the lookups and adds work from, so it
 * has to come first. A new item goes to both keychains: as AES-hex text in the standard one, if
 * that is open, and as plain text in the secure one. The Invisible attribute records which form
 * was stored; a lookup turns it into the item's encrypted flag, and password() deciphers by that
 * flag.
 */
#include "configd/keychain/QAVKeychainItem.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "configd/keychain/AESCrypt.h"
#include "configd/keychain/HexConversion.h"
#include "configd/keychain/KeychainKeySets.h"
#include "foundation/logger/Logger.h"
#include "platform/codec/Utf8.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"
#include "support/keychainpassword/QAVKeychainPasswordGenerator.h"

using platform::Data;
using platform::Keychain;
using platform::KeychainAttribute;
using platform::KeychainAttributeValue;
using platform::KeychainStatus;

namespace {

// The two process-wide references.
class KeychainReferences {
 public:
  static KeychainReferences& shared() {
    // The static is initialised once even if several threads arrive together. It is never deleted,
    // so no destructor at exit can take the mutex from a thread that is still running.
    static KeychainReferences* references = new KeychainReferences;  // used until the very end
    return *references;
  }
  // Hands out a copy taken under the lock, so callers do their keychain work without holding it.
  Keychain standard() QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return standard_;
  }
  Keychain secure() QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return secure_;
  }
  void setStandard(Keychain keychain) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    standard_ = std::move(keychain);
  }
  void setSecure(Keychain keychain) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    secure_ = std::move(keychain);
  }

 private:
  // One mutex covers both references, but each call locks it for one of them only. A reader can
  // therefore see the pair half changed, for example while openKeychain is clearing it.
  platform::Mutex mutex_;
  Keychain standard_ QX_GUARDED_BY(mutex_);
  Keychain secure_ QX_GUARDED_BY(mutex_);
};

bool fileExists(const std::string& path) { return ::access(platform::systemPath(path).c_str(), F_OK) == 0; }

// For log texts only. Whatever is not the current secure keychain, an empty handle included, is
// named "standard".
const char* keychainName(const Keychain& keychain) {
  return keychain && keychain == KeychainReferences::shared().secure() ? "secure" : "standard";
}

std::string textOf(const Data& data) { return std::string(data.begin(), data.end()); }

// The attributes that are read as numbers; getKeychainAttribute treats the others as text.
bool isIntegerAttribute(KeychainAttribute tag) {
  return tag == KeychainAttribute::Invisible || tag == KeychainAttribute::Port ||
         tag == KeychainAttribute::Protocol;
}

}  // namespace

KeychainStatus QAVKeychainItem::openKeychain() {
  // Both references are emptied first, so a keychain that fails to open leaves an empty reference
  // and not one from an earlier opening.
  KeychainReferences::shared().setStandard({});
  KeychainReferences::shared().setSecure({});
  // The standard keychain is optional: it is tried only if its file exists, and its status is
  // dropped. The returned status speaks for the secure keychain alone.
  if (fileExists(kQAVQuarixKeychainPath)) openKeychainForPath(kQAVQuarixKeychainPath);
  return openKeychainForPath(kQAVQuarixSecureKeychainPath);
}

KeychainStatus QAVKeychainItem::openKeychainForPath(const std::string& path) {
  const bool standard = path == kQAVQuarixKeychainPath;
  // A path that is neither of the two counts as success with nothing opened.
  if (!standard && path != kQAVQuarixSecureKeychainPath) return platform::kKeychainSuccess;
  Keychain keychain;
  KeychainStatus status = openKeychainRef(&keychain, path);
  if (status != platform::kKeychainSuccess) return status;
  if (standard) {
    // The reference is set before unlocking, so it stays set when the unlock fails; the caller
    // learns of that from the status.
    KeychainReferences::shared().setStandard(keychain);
    return unlockKeychain(keychain, configd::standardKeychainPassword());
  }
  KeychainReferences::shared().setSecure(keychain);
  // createKeychainForPath takes the password from the same generator. The two calls must yield the
  // same text, or a keychain created there cannot be unlocked here.
  return unlockKeychain(keychain, support::QAVKeychainPasswordGenerator::generateKeychainPassword());
}

KeychainStatus QAVKeychainItem::openKeychainRef(Keychain* keychain, const std::string& path) {
  KeychainStatus status = Keychain::open(platform::systemPath(path), keychain);
  if (status != platform::kKeychainSuccess) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't open keychain, details: %s",
               platform::keychainStatusMessage(status).c_str());
  }
  return status;
}

KeychainStatus QAVKeychainItem::unlockKeychain(Keychain& keychain, const std::string& password) {
  KeychainStatus status = keychain.unlock(password);
  if (status != platform::kKeychainSuccess) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't unlock secure keychain, details: %s",
               platform::keychainStatusMessage(status).c_str());
  }
  return status;
}

Keychain QAVKeychainItem::keychain() {
  Keychain secure = KeychainReferences::shared().secure();
  // The secure keychain wins when both are open; with neither open the result is empty.
  return secure ? secure : KeychainReferences::shared().standard();
}

Keychain QAVKeychainItem::standardKeychain() { return KeychainReferences::shared().standard(); }
Keychain QAVKeychainItem::secureKeychain() { return KeychainReferences::shared().secure(); }

// Only drops the references, which cannot fail, so the result is always true. Keychain files and
// items stay as they are.
bool QAVKeychainItem::closeKeychain() {
  KeychainReferences::shared().setStandard({});
  KeychainReferences::shared().setSecure({});
  return true;
}

KeychainStatus QAVKeychainItem::createKeychainForPath(const std::string& path) {
  if (path == kQAVQuarixKeychainPath) return createQuarixKeychain(path, configd::standardKeychainPassword());
  if (path == kQAVQuarixSecureKeychainPath) {
    return createQuarixKeychain(path, support::QAVKeychainPasswordGenerator::generateKeychainPassword());
  }
  // An unknown path is an error here, while opening or deleting one reports success.
  return platform::kKeychainParamError;
}

KeychainStatus QAVKeychainItem::createQuarixKeychain(const std::string& path, const std::string& password) {
  KeychainStatus status = Keychain::create(platform::systemPath(path), password, nullptr);
  // A keychain that already exists is an expected outcome and is not logged. Its status is still
  // returned, so a caller that accepts an existing keychain must allow for it.
  if (status != platform::kKeychainSuccess && status != platform::kKeychainDuplicateKeychain) {
    foundation::Error error{kQAVKeychainErrorDomain, status, "Failed to create  Quarix keychain"};
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Error with creating the keychain at path: %s, details: %s",
               path.c_str(), foundation::description(error).c_str());
  }
  return status;
}

KeychainStatus QAVKeychainItem::deleteKeychainForPath(const std::string& path) {
  Keychain keychain;
  if (path == kQAVQuarixKeychainPath) {
    keychain = KeychainReferences::shared().standard();
  } else if (path == kQAVQuarixSecureKeychainPath) {
    keychain = KeychainReferences::shared().secure();
  } else {
    return platform::kKeychainSuccess;
  }
  // Uses the reference if the keychain is open; otherwise opens the file just to get a handle that
  // can be removed.
  KeychainStatus status =
      keychain ? platform::kKeychainSuccess : Keychain::open(platform::systemPath(path), &keychain);
  if (status == platform::kKeychainSuccess) status = keychain.remove();
  if (status != platform::kKeychainSuccess) {
    foundation::Error error{kQAVKeychainErrorDomain, status, "Failed to delete Quarix keychain"};
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Error with deleting keychain at path: %s, details: %s", path.c_str(),
               foundation::description(error).c_str());
  }
  return status;
}

bool QAVKeychainItem::deleteKeychainItem(const QAVKeychainItem& item, foundation::Error* error) {
  platform::KeychainItem core = item.coreKeychainItem();
  KeychainStatus status = core.remove();
  // The error is optional and is written only on failure, so on success it keeps what it held
  // before.
  if (status != platform::kKeychainSuccess && error) {
    *error = foundation::Error{kQAVKeychainErrorDomain, status, platform::keychainStatusMessage(status)};
  }
  return status == platform::kKeychainSuccess;
}

std::string QAVKeychainItem::encryptAES(const std::optional<std::string>& text) {
  // Empty text stays empty. The cipher would turn it into a full block of padding, 32 hexadecimal
  // digits, and password() counts on an empty stored text meaning an empty password.
  if (!text || text->empty()) return "";
  auto hex = aesHexEncipher(aes_setup, *text);
  if (!hex) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't encipher a keychain password");
    return "";
  }
  return *hex;
}

// Undoes encryptAES in reverse order: hexadecimal text to bytes, then the cipher. A password "abc"
// was padded to one 16-byte block and stored as 32 digits; those give the 16 bytes again, and
// removing the padding leaves the 3 bytes.
std::optional<std::string> QAVKeychainItem::decryptAES(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // hexToBytes has no failure result: characters that are no digits still produce bytes. Text of
  // the wrong kind is thus noticed only by the two checks that follow.
  auto plain = aesDecipher(aes_setup, NSString_Conversion::hexToBytes(*text));
  // A text made with another key (or no AES-hex text at all) fails its
  // padding, almost always; whatever else comes out is no password either
  // unless it is text.
  if (!plain) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "Couldn't decipher an AES-hex keychain password with the keychain key set");
    return std::nullopt;
  }
  std::string result = textOf(*plain);
  if (!platform::isWellFormedUtf8(result)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "An AES-hex keychain password deciphers to no text");
    return std::nullopt;
  }
  return result;
}

platform::Value QAVKeychainItem::getKeychainAttribute(KeychainAttribute tag,
                                                      const platform::KeychainItem* item) {
  // No item, an empty item and an absent attribute all give the same empty value.
  if (!item || !*item) return {};
  auto bytes = item->attribute(tag);
  if (!bytes) return {};
  if (!isIntegerAttribute(tag)) return platform::Value(textOf(*bytes));
  // The width goes by the stored size because it is not uniform: adding an item writes Invisible
  // with byte(), while setUsernameAndEncryptedPassword writes it with number().
  switch (bytes->size()) {
    case 1:
      return platform::Value(static_cast<std::uint32_t>((*bytes)[0]));
    case 2: {
      std::uint16_t value = 0;
      // memcpy takes the bytes in the machine's own order and needs no alignment: 01 00 reads as 1
      // on a little-endian machine.
      std::memcpy(&value, bytes->data(), sizeof value);
      return platform::Value(static_cast<std::uint32_t>(value));
    }
    case 4: {
      std::uint32_t value = 0;
      std::memcpy(&value, bytes->data(), sizeof value);
      return platform::Value(value);
    }
    default:
      // Any other size is reported on standard error and read as 0, so the caller still gets a
      // number.
      std::fprintf(stderr, "QuarixPolicyd[%d] Unexpected integer format in keychain item.\n", ::getpid());
      return platform::Value(0);
  }
}

std::optional<QAVKeychainItem> QAVKeychainItem::genericKeychainItemForService(
    const std::optional<std::string>& service, const std::optional<std::string>& username) {
  // Searches the secure keychain only; the standard one is not tried when nothing is found.
  return genericKeychainItemForServiceWithUsernameKeychain(service, username,
                                                           KeychainReferences::shared().secure());
}

std::optional<QAVKeychainItem> QAVKeychainItem::genericUnsecureKeychainItemForService(
    const std::optional<std::string>& service, const std::optional<std::string>& username) {
  Keychain standard = KeychainReferences::shared().standard();
  // A standard keychain that is not open is logged and answered like a missing item, before any
  // search.
  if (!standard) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "QuarixPolicyd: couldn't find standard keychain while trying to access item '%s'",
               service.value_or("(null)").c_str());
    return std::nullopt;
  }
  return genericKeychainItemForServiceWithUsernameKeychain(service, username, standard);
}

std::optional<QAVKeychainItem> QAVKeychainItem::genericKeychainItemForServiceWithUsernameKeychain(
    const std::optional<std::string>& service, const std::optional<std::string>& username,
    const Keychain& keychain) {
  // Every lookup blocks its thread for at least half a millisecond; 1000 lookups in a loop sleep
  // for half a second or more.
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  platform::KeychainItem item;
  Data data;
  // An absent service or username is passed as empty text. setUsername relies on this to search
  // with a service name alone.
  KeychainStatus status =
      keychain.findGenericPassword(service.value_or(""), username.value_or(""), &item, &data);
  // A missing item is an ordinary answer and is not logged; other failures are.
  if (status == platform::kKeychainItemNotFound) return std::nullopt;
  if (status != platform::kKeychainSuccess) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "QuarixPolicyd: Error obtaining item '%s' from %s keychain. Code: %d",
               service.value_or("(null)").c_str(), keychainName(keychain), status);
    return std::nullopt;
  }
  // The names come from the item that was found, since the arguments may have been absent. All
  // attributes must be read before the item is moved into the result.
  const platform::Value account = getKeychainAttribute(KeychainAttribute::Account, &item);
  const platform::Value serviceName = getKeychainAttribute(KeychainAttribute::Service, &item);
  const platform::Value invisible = getKeychainAttribute(KeychainAttribute::Invisible, &item);
  QAVKeychainItem result(std::move(item), serviceName.stringValue(), account.stringValue(), textOf(data));
  // Without this flag password() would hand out the AES-hex text as if it were the password.
  result.setEncrypted(invisible.boolValue());
  return result;
}

std::optional<QAVKeychainItem> QAVKeychainItem::addGenericKeychainItemForService(
    const std::optional<std::string>& service, const std::optional<std::string>& username,
    const std::optional<std::string>& password, const std::string& description) {
  Keychain standard = KeychainReferences::shared().standard();
  // The standard keychain gets the enciphered copy first, and its outcome is ignored. What is
  // returned depends on the add to the secure keychain, which is tried in either case.
  if (standard) {
    addGenericKeychainItemForServiceWithUsernamePasswordDescriptionKeychainEncrypted(
        service, username, password, description, standard, true);
  }
  Keychain secure = KeychainReferences::shared().secure();
  return addGenericKeychainItemForServiceWithUsernamePasswordDescriptionKeychainEncrypted(
      service, username, password, description, secure, false);
}

std::optional<QAVKeychainItem>
QAVKeychainItem::addGenericKeychainItemForServiceWithUsernamePasswordDescriptionKeychainEncrypted(
    const std::optional<std::string>& service, const std::optional<std::string>& username,
    const std::optional<std::string>& password, const std::string& description, Keychain& keychain,
    bool encrypted) {
  // Both names must be present and not empty; nothing is written otherwise.
  if (!service || service->empty() || !username || username->empty()) return std::nullopt;
  std::string data;
  // An absent password is stored as empty data, and the item is still added.
  if (password) data = encrypted ? encryptAES(password) : *password;
  // Label and service start out with the same text. Invisible carries the encrypted flag, 1 for
  // AES-hex data and 0 for plain, and must match the form chosen above because later lookups go by
  // it.
  const platform::KeychainAttributeList attributes = {
      KeychainAttributeValue::text(KeychainAttribute::Label, *service),
      KeychainAttributeValue::text(KeychainAttribute::Service, *service),
      KeychainAttributeValue::text(KeychainAttribute::Account, *username),
      KeychainAttributeValue::text(KeychainAttribute::Description, description),
      KeychainAttributeValue::byte(KeychainAttribute::Invisible, encrypted ? 1 : 0),
  };
  KeychainStatus status = keychain.addGenericPassword(attributes, Data(data.begin(), data.end()),
                                                      createAccessForService(*service));
  // An existing item is left as it is, and the caller gets nothing back. Changing a stored
  // password goes through setUsername.
  if (status == platform::kKeychainDuplicateItem) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Item '%s' already exist in the %s keychain", service->c_str(),
               keychainName(keychain));
    return std::nullopt;
  }
  if (status != platform::kKeychainSuccess) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Error adding item '%s' to %s keychain. Code; %d", service->c_str(),
               keychainName(keychain), status);
    return std::nullopt;
  }
  // Blocks the caller for half a second after a successful add. With both keychains open, one new
  // item therefore takes at least a full second.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Reads from the secure keychain even after an add to the standard one;
  // addGenericKeychainItemForService discards that first result.
  return genericKeychainItemForService(service, username);
}

std::optional<platform::KeychainAccess> QAVKeychainItem::createAccessForService(const std::string& service) {
  std::string application;
  KeychainStatus status =
      platform::keychainTrustedApplication(platform::systemPath(kQAVPolicydExecutablePath), &application);
  if (status != platform::kKeychainSuccess) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Error creating trusted application object for keychain. Code; %d",
               status);
    return std::nullopt;
  }
  // The access is made from the service name and a list with a single application, the daemon's
  // own executable.
  return platform::KeychainAccess{service, {application}};
}

// Neither the encrypted flag nor the label is a parameter. The lookup sets the flag straight after
// construction; the label keeps its default and is not read from the keychain.
QAVKeychainItem::QAVKeychainItem(platform::KeychainItem coreKeychainItem, std::string serviceName,
                                 std::string userName, std::string password)
    : coreKeychainItem_(std::move(coreKeychainItem)),
      kcServiceName(std::move(serviceName)),
      kcPassword(std::move(password)),
      kcUsername(std::move(userName)) {}

std::optional<std::string> QAVKeychainItem::password() const {
  if (!kcPasswordEncrypted) return kcPassword;
  // decryptAES answers empty text with nothing, which callers would take for a failure. An empty
  // stored password is therefore returned here as an empty string.
  if (kcPassword.empty()) return std::string();
  return decryptAES(kcPassword);
}

bool QAVKeychainItem::setServiceName(const std::optional<std::string>& serviceName) {
  // False can mean that there was nothing to change as well as that the keychain refused the
  // write.
  if (!serviceName || *serviceName == kcServiceName) return false;
  kcServiceName = *serviceName;
  return modifyAttributeWithTag(KeychainAttribute::Service, *serviceName);
}

bool QAVKeychainItem::setLabel(const std::optional<std::string>& label) {
  // Compares with the label set through this object, not with the one in the keychain, which
  // lookups do not load.
  if (!label || *label == kcLabel) return false;
  kcLabel = *label;
  return modifyAttributeWithTag(KeychainAttribute::Label, *label);
}

// Sends this one attribute and a null data pointer, so no password is passed along.
bool QAVKeychainItem::modifyAttributeWithTag(KeychainAttribute tag, const std::string& text) {
  return coreKeychainItem_.modify({KeychainAttributeValue::text(tag, text)}, nullptr) ==
         platform::kKeychainSuccess;
}

bool QAVKeychainItem::setUsername(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password) {
  // Both values are required because account and password data go out in one modify call.
  if (!username || !password) return false;
  kcUsername = *username;
  kcPassword = *password;
  const Data data(password->begin(), password->end());
  // Kept as the result: it tells whether this item was written, whatever happens to the copy
  // below.
  const bool written =
      coreKeychainItem_.modify({KeychainAttributeValue::text(KeychainAttribute::Account, *username)},
                               &data) == platform::kKeychainSuccess;
  // The standard keychain's copy follows, when there is one.
  Keychain standard = KeychainReferences::shared().standard();
  if (standard) {
    // Searches by service name without a username, since the copy may still carry the old account
    // name.
    if (auto copy =
            genericKeychainItemForServiceWithUsernameKeychain(kcServiceName, std::nullopt, standard)) {
      copy->setUsernameAndEncryptedPassword(username, password);
    }
  }
  return written;
}

// Counterpart of setUsername for items kept in AES-hex form, used there for the standard
// keychain's copy.
bool QAVKeychainItem::setUsernameAndEncryptedPassword(const std::optional<std::string>& username,
                                                      const std::optional<std::string>& password) {
  if (!username || !password) return false;
  kcUsername = *username;
  // The field holds the enciphered text, the same text that is written to the keychain, because
  // password() deciphers it on each call for an encrypted item.
  kcPassword = encryptAES(password);
  const Data data(kcPassword.begin(), kcPassword.end());
  // Invisible is set to 1 in the same call as the data, so the mark and the stored form change
  // together. If the mark stayed 0, the next lookup would take the AES-hex text for a plain
  // password.
  return coreKeychainItem_.modify({KeychainAttributeValue::text(KeychainAttribute::Account, *username),
                                   KeychainAttributeValue::number(KeychainAttribute::Invisible, 1)},
                                  &data) == platform::kKeychainSuccess;
}
