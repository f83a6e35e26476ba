/*
 * Turns writes to certain heartbeat settings into certificate commands and keeps the keychain and
 * the stored settings in step. setObject picks the command from the key and the type of the value.
 * Each command then takes the command lock, reads the stored state, changes the keychain and
 * writes the result through store, which goes past the routing. The set commands compare the
 * received certificates with the stored ones, so known CA and UTM certificates are kept, new ones
 * added and leftover ones deleted. Endpoint certificates follow a longer path: createCSR opens a
 * request under a key label, and setEPCertificates accepts only certificates that belong to such a
 * label.
 */
#include "configd/heartbeat/QMEHeartbeatPreferences.h"

#include <algorithm>
#include <vector>

#include "configd/heartbeat/HeartbeatKeys.h"
#include "foundation/extensions/CollectionExtensions.h"
#include "foundation/extensions/StringExtensions.h"
#include "foundation/logger/Logger.h"
#include "support/trust/QGCCertificateInfo.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using support::QGCCertificateInfo;
using namespace configd::heartbeat;

namespace {

bool isBlank(std::string_view text) { return foundation::NSStringExtensions::isNilOrWhiteSpace(text); }

// The text of a value that should be one; empty for anything else.
std::string textOf(const Value* value) {
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}
std::string textOf(const Value& value) { return textOf(&value); }

// The dictionary under `key` of a dictionary value; empty when there is none.
Dictionary dictionaryAt(const Value& value, const char* key) {
  const Value* entry = value.find(key);
  return entry ? entry->dictionaryValue() : Dictionary();
}

std::string describe(const foundation::Error& error) { return foundation::description(error); }

std::string oneLine(const Dictionary& dictionary) {
  return foundation::NSDictionaryExtensions::singleLineDescription(dictionary);
}

// The reference points into the subject, or to a static empty array when there is no list. The
// subject must therefore outlive it and must not be moved from while it is in use.
const Array& commonNamesOf(const Dictionary& subject) {
  static const Array none;
  const Value* names = subject.find(support::kQGCCommonName);
  return names && names->isArray() ? *names->asArray() : none;
}

// Whole names are compared, so a name that merely contains the wanted text does not match.
bool namesInclude(const Dictionary& subject, const std::string& commonName) {
  const Array& names = commonNamesOf(subject);
  return std::find(names.begin(), names.end(), Value(commonName)) != names.end();
}

// Removes the first element equal to `value`; whether there was one.
bool removeFirst(Array& array, const Value& value) {
  // Only one element goes, so equal entries are used up one at a time.
  const auto found = std::find(array.begin(), array.end(), value);
  if (found == array.end()) return false;
  array.erase(found);
  return true;
}

}  // namespace

QMEHeartbeatPreferences::QMEHeartbeatPreferences(std::string serviceName, std::string identifier,
                                                 std::optional<std::string> serviceStartNotificationName,
                                                 support::QGCKeychain keychain)
    : QAVGlobalSettings(std::move(serviceName), std::move(identifier),
                        std::move(serviceStartNotificationName)),
      keychain_(std::move(keychain)) {}

// The certificate settings have no default here; they come into being with the first command that
// stores them.
Dictionary QMEHeartbeatPreferences::defaults() {
  return Dictionary{
      {kHeartbeatPolicyRevId, Value("")},
      {kHeartbeatEnabled, Value(false)},
      {kHeartbeatDestinationAddress, Value("")},
      {kHeartbeatDestinationPort, Value("")},
      {kHeartbeatTriggerDaysBefore, Value(0)},
      {kHeartbeatSwitchDaysAfter, Value(0)},
      {kHeartbeatMsgTrailEnabled, Value(false)},
      {kHeartbeatInterval, Value(15.0)},
      {kHeartbeatCertCheckInterval, Value(3600)},
      {kHeartbeatHealthXPCRequestCount, Value(0)},
      {kHeartbeatHealthXPCLastRequestTime, Value("")},
  };
}

// Key and value type must both fit for a write to count as a command, and the remove commands also
// need text that is not blank. The rest goes to the base class as a plain setting.
void QMEHeartbeatPreferences::setObject(const Value& value, const std::string& key, const Value& sender) {
  if (key == kHeartbeatCACertificates && value.isArray()) return setCACertificates(*value.asArray(), sender);
  if (key == kHeartbeatUTMCertificates && value.isDictionary())
    return setUTMCertificates(*value.asDictionary(), sender);
  if (key == kHeartbeatEPCertificates && value.isDictionary())
    return setEPCertificates(*value.asDictionary(), sender);
  if (key == kHeartbeatCreateCSR && value.isString()) return createCSR(*value.asString(), sender);
  if (const std::string* text = value.asString(); text && !isBlank(*text)) {
    if (key == kHeartbeatRemoveKeyPair) return removeKeyPair(*text, sender);
    if (key == kHeartbeatRemoveCACertificate) return removeCACertificate(*text, sender);
    if (key == kHeartbeatRemoveUTMCertificate) return removeUTMCertificate(*text, sender);
  }
  QAVGlobalSettings::setObject(value, key, sender);
}

// Calls the base class by name because the virtual setObject would take the certificate keys for
// commands again. A stored list of subjects would then be read as PEM texts, and the command lock
// would be requested by the thread that already holds it.
void QMEHeartbeatPreferences::store(const char* key, Value value, const Value& sender) {
  QAVGlobalSettings::setObject(value, key, sender);
}

// Replaces the set of CA certificates by comparing subjects. With A and B stored and B and C
// received, B is kept untouched, C is added to the keychain, the setting becomes B and C, and A is
// deleted.
void QMEHeartbeatPreferences::setCACertificates(const Array& pemTexts, const Value& sender) {
  // Held for the whole command, as two commands that read, change and store the same setting at
  // once would lose one of the changes.
  platform::MutexLock lock(commandLock_);
  // Each certificate received again is taken out of this copy, so what remains after the loop is
  // no longer wanted.
  Array old = arrayForKey(kHeartbeatCACertificates).arrayValue();
  Array wanted;
  for (const Value& text : pemTexts) {
    foundation::Error error;
    const std::string pem = textOf(&text);
    const platform::X509Ptr certificate = keychain_.createFromPEMCertificate(pem, &error);
    if (!certificate) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to verify the received CA certificate; error: %s",
                 describe(error).c_str());
      // One unreadable certificate is skipped and does not stop the others.
      continue;
    }
    Value subject(QGCCertificateInfo::subjectInfoFromCertificate(certificate.get()));
    if (removeFirst(old, subject)) {
      wanted.push_back(std::move(subject));  // installed before
    } else if (keychain_.addToKeychainPEMCertificate(pem, &error)) {
      wanted.push_back(std::move(subject));
    } else {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Adding the CA certificate to the keychain failed; error: %s",
                 describe(error).c_str());
    }
  }
  // The new list is stored before the old certificates are deleted, so the setting no longer names
  // a certificate by the time it leaves the keychain. A failed deletion is logged and does not
  // bring the entry back.
  store(kHeartbeatCACertificates, Value(std::move(wanted)), sender);
  for (const Value& subject : old) {
    foundation::Error error;
    if (!keychain_.deleteCertificateWithSubjectInfo(subject.dictionaryValue(), &error)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "Failed to remove the %s CA certificate from the Quarix keychain; error: %s",
                 oneLine(subject.dictionaryValue()).c_str(), describe(error).c_str());
    }
  }
}

// Certificates are matched by subject and serial number, not by id. If X is stored under id 1 and
// arrives again under id 2, the keychain is left alone and only the setting changes to id 2.
void QMEHeartbeatPreferences::setUTMCertificates(const Dictionary& pemTexts, const Value& sender) {
  platform::MutexLock lock(commandLock_);
  Array old;
  const Value stored = dictionaryForKey(kHeartbeatUTMCertificates);
  for (const auto& [id, entry] : stored.dictionaryValue()) old.push_back(entry);
  Dictionary wanted;
  for (const auto& [id, text] : pemTexts) {
    foundation::Error error;
    const std::string pem = textOf(&text);
    const platform::X509Ptr certificate = keychain_.createFromPEMCertificate(pem, &error);
    Dictionary subject;
    std::string serial;
    if (certificate) {
      subject = QGCCertificateInfo::subjectInfoFromCertificate(certificate.get());
      // A missing serial number becomes blank text, so one check below covers both cases.
      serial = QGCCertificateInfo::serialNumberFromCertificate(certificate.get()).value_or("");
      if (subject.empty()) {
        support::setKeychainError(&error, support::kQGCKeychainErrorInvalidCertificate,
                                  "The certificate has no subject");
      } else if (isBlank(serial)) {
        support::setKeychainError(&error, support::kQGCKeychainErrorInvalidCertificate,
                                  "The certificate has no serial number");
      }
    }
    // The error holds the keychain's reason when there is no certificate, and otherwise the one
    // set just above, so a single log line serves all three cases.
    if (!certificate || subject.empty() || isBlank(serial)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to verify the received UTM certificate; error: %s",
                 describe(error).c_str());
      continue;
    }
    // The entry must have exactly the fields of the stored ones, because it is compared with them
    // as a whole. With an extra field a known certificate would not be recognised: it would go to
    // the keychain again and then be deleted through its old entry, which has the same subject and
    // serial number.
    Value entry(Dictionary{{kHeartbeatCertificateSubjectInfo, Value(std::move(subject))},
                           {kHeartbeatUTMCertificateSerialNumber, Value(serial)}});
    // The keychain is asked only when the entry was not stored before. If adding fails, the id is
    // left out of the new setting.
    if (!removeFirst(old, entry) && !keychain_.addToKeychainPEMCertificate(pem, &error)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Adding the UTM certificate to the keychain failed; error: %s",
                 describe(error).c_str());
      continue;
    }
    wanted.set(id, std::move(entry));
  }
  store(kHeartbeatUTMCertificates, Value(std::move(wanted)), sender);
  // What is left was not received again. The serial number is needed for the deletion because two
  // certificates can share a subject.
  for (const Value& entry : old) {
    foundation::Error error;
    if (!keychain_.deleteCertificateWithSubjectInfoAndSerialNumber(
            dictionaryAt(entry, kHeartbeatCertificateSubjectInfo),
            textOf(entry.find(kHeartbeatUTMCertificateSerialNumber)), &error)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "Failed to remove the %s UTM certificate from the Quarix keychain; error: %s",
                 oneLine(entry.dictionaryValue()).c_str(), describe(error).c_str());
    }
  }
}

// Installs the certificates issued for open requests and removes those the command no longer
// lists. Suppose label L1 holds the current certificate 7, L2 is an open request, and certificate
// 8 arrives for L2. Then L2 gets id 8, the certificate and key pair of L1 are deleted, and the
// current id changes from 7 to 8.
void QMEHeartbeatPreferences::setEPCertificates(const Dictionary& pemTexts, const Value& sender) {
  platform::MutexLock lock(commandLock_);
  // This copy shrinks to the labels that got no certificate in this command, while the next one
  // grows into the value that is stored at the end.
  Dictionary pending = dictionaryForKey(kHeartbeatEPCertificatesWithIds).dictionaryValue();
  Dictionary updated = pending;
  Dictionary installed;
  std::string current = textOf(stringForKey(kHeartbeatCurrentEPCertificate));
  for (const auto& [id, text] : pemTexts) {
    foundation::Error error;
    const platform::X509Ptr certificate = keychain_.createFromPEMCertificate(textOf(&text), &error);
    if (!certificate) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to create certificate; error: %s", describe(error).c_str());
      continue;
    }
    Dictionary subject = QGCCertificateInfo::subjectInfoFromCertificate(certificate.get());
    const Array& names = commonNamesOf(subject);
    // Only the first common name counts. It is copied out because the subject is moved away
    // further down.
    const std::string commonName = names.empty() ? std::string() : textOf(&names.front());
    if (isBlank(commonName)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Adding the Endpoint certificate to the keychain failed");
      continue;
    }
    // A name without the endpoint prefix has no key label, so no request.
    const auto keyLabel = support::keyLabelForEndpointName(commonName);
    bool added = false;
    if (!keyLabel) {
      support::setKeychainError(
          &error, support::kQGCKeychainErrorNotAnEndpointLabel,
          "The common name '" + commonName + "' does not begin with " + support::kQGCEndpointNameTag);
    } else if (!pending.contains(*keyLabel)) {
      // The label must still be pending, either as an open request or with an earlier certificate
      // that is now renewed. A second certificate for the same label in one command also ends
      // here, since the first one took the label out.
      support::setKeychainError(&error, support::kQGCKeychainErrorNoRequest,
                                "No certificate signing request is open for the key label " + *keyLabel);
    } else {
      added = keychain_.addToKeychainCertificate(certificate.get(), &error);
    }
    if (!added) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Adding the Endpoint certificate to the keychain failed; error: %s",
                 describe(error).c_str());
      continue;
    }
    // The subject is copied here because the label's entry below takes the original.
    installed.set(id, Value(subject));
    // The lookup cannot fail at this point: a certificate is added only if its label was found
    // pending.
    Dictionary entry = pending.find(*keyLabel)->dictionaryValue();
    entry.set(kHeartbeatEPCertificateId, Value(id));
    entry.set(kHeartbeatCertificateSubjectInfo, Value(std::move(subject)));
    // Id and subject mark the entry as issued, and the request text is no longer needed.
    entry.set(kHeartbeatEPCSR, Value(""));
    updated.set(*keyLabel, Value(std::move(entry)));
    // Taking the label out keeps its new certificate and its key pair from being deleted in the
    // loop below.
    pending.erase(*keyLabel);
    // The first certificate installed becomes current only when none was; a current one stays even
    // if others arrive.
    if (isBlank(current)) {
      current = id;
      store(kHeartbeatCurrentEPCertificate, Value(id), sender);
    }
  }
  // Stored also when empty: the certificates of earlier commands that are
  // not renewed now are removed below.
  store(kHeartbeatEPCertificates, Value(installed), sender);

  bool currentRemoved = false;
  for (const auto& [keyLabel, value] : pending) {
    const std::string id = textOf(value.find(kHeartbeatEPCertificateId));
    const Dictionary subject = dictionaryAt(value, kHeartbeatCertificateSubjectInfo);
    // Skipping these keeps the key pair of an open request, without which the certificate that
    // answers it would have no private key.
    if (isBlank(id) || subject.empty()) continue;  // a request still open
    foundation::Error error;
    if (!keychain_.deleteCertificateWithSubjectInfo(subject, &error)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "Failed to remove the certificate %s from the Quarix keychain; error: %s",
                 oneLine(subject).c_str(), describe(error).c_str());
    }
    // The key pair is deleted even if deleting the certificate failed; both failures are only
    // logged, and the label is dropped in either case.
    if (!keychain_.deleteKeyPairWithKeyLabel(keyLabel, &error)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "Failed to remove the current key pair %s from the Quarix keychain; error: %s",
                 keyLabel.c_str(), describe(error).c_str());
    }
    // The entry is erased from the other dictionary, as erasing from the one being walked would
    // disturb the loop.
    updated.erase(keyLabel);
    // An id can return with another certificate. If 7 was current and the command brings a new
    // certificate as 7, the current id still names an installed one and stays.
    if (id == current && !installed.contains(current)) currentRemoved = true;
  }
  // The current certificate never names one that is gone.
  if (currentRemoved) {
    // The first installed id takes over, or blank text when nothing is installed.
    store(kHeartbeatCurrentEPCertificate, Value(installed.empty() ? std::string() : installed.begin()->first),
          sender);
  }
  store(kHeartbeatEPCertificatesWithIds, Value(std::move(updated)), sender);
}

// Opens a request for the key label and keeps its text in the setting, where setEPCertificates
// later looks for the label.
void QMEHeartbeatPreferences::createCSR(const std::string& keyLabel, const Value& sender) {
  platform::MutexLock lock(commandLock_);
  foundation::Error error;
  const auto request = keychain_.csrInPEMFormatWithKeyLabel(keyLabel, &error);
  // Blank text counts as a failure too. The setting has not been touched yet, so an earlier entry
  // for the label stays.
  if (!request || isBlank(*request)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to create certificate signing request; error: %s",
               describe(error).c_str());
    return;
  }
  Dictionary withIds = dictionaryForKey(kHeartbeatEPCertificatesWithIds).dictionaryValue();
  // The whole entry is replaced. With a blank id and no subject, setEPCertificates takes it for an
  // open request and does not clean it up.
  withIds.set(keyLabel,
              Value(Dictionary{{kHeartbeatEPCSR, Value(*request)}, {kHeartbeatEPCertificateId, Value("")}}));
  store(kHeartbeatEPCertificatesWithIds, Value(std::move(withIds)), sender);
}

// Removes what belongs to the key label in separate steps: its entry in the setting, the endpoint
// certificate and the key pair. A part that is missing or cannot be deleted is logged and does not
// stop the next one.
void QMEHeartbeatPreferences::removeKeyPair(const std::string& keyLabel, const Value& sender) {
  platform::MutexLock lock(commandLock_);
  Dictionary withIds = dictionaryForKey(kHeartbeatEPCertificatesWithIds).dictionaryValue();
  // Read once and left unchanged, because the current certificate is looked up in it after the
  // stored list has already lost the entry.
  const Dictionary installed = dictionaryForKey(kHeartbeatEPCertificates).dictionaryValue();
  const std::string current = textOf(stringForKey(kHeartbeatCurrentEPCertificate));
  if (withIds.erase(keyLabel)) {
    store(kHeartbeatEPCertificatesWithIds, Value(std::move(withIds)), sender);
  } else {
    QUARIX_LOG(platform::ASL_LEVEL_INFO, "There is no CSR generated for the specified '%s' key label",
               keyLabel.c_str());
  }

  // A key label without its prefix names no endpoint, so no certificate.
  const auto endpointName = support::endpointNameForKeyLabel(keyLabel);
  // Used only in the log lines; without an endpoint name they show the label as it was given.
  const std::string shownName = endpointName.value_or(keyLabel);
  std::optional<Dictionary> found;
  if (endpointName) {
    // Entries are erased from a copy so that the loop can go on over the original.
    Dictionary kept = installed;
    for (const auto& [id, subject] : installed) {
      if (namesInclude(subject.dictionaryValue(), *endpointName)) {
        kept.erase(id);
        found = subject.dictionaryValue();
      }
    }
    if (found) store(kHeartbeatEPCertificates, Value(std::move(kept)), sender);
  }
  if (found) {
    // The current id is blanked when its subject equals the removed one. No other certificate
    // takes its place here; the next setEPCertificates that installs one fills the blank.
    if (const Value* currentSubject = installed.find(current);
        currentSubject && *currentSubject == Value(*found))
      store(kHeartbeatCurrentEPCertificate, Value(""), sender);
    foundation::Error error;
    if (keychain_.deleteCertificateWithSubjectInfo(*found, &error)) {
      QUARIX_LOG(platform::ASL_LEVEL_INFO, "Successully removed the certificate %s from the Quarix keychain",
                 shownName.c_str());
    } else {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "Failed to remove the certificate %s from the Quarix keychain; error: %s", shownName.c_str(),
                 describe(error).c_str());
    }
  } else {
    QUARIX_LOG(platform::ASL_LEVEL_INFO, "There is no Endpoint certificate '%s' from the Quarix Cloud",
               shownName.c_str());
  }

  foundation::Error error;
  // The key pair goes even when no certificate was found, which is the case for a request that was
  // still open.
  if (keychain_.deleteKeyPairWithKeyLabel(keyLabel, &error)) {
    QUARIX_LOG(platform::ASL_LEVEL_INFO, "Successully removed the key pair with %s key label",
               keyLabel.c_str());
  } else {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to remove key pair with %s key label; error: %s",
               keyLabel.c_str(), describe(error).c_str());
  }
}

// Removes the first CA certificate that has the common name. If there is none, neither the setting
// nor the keychain is touched.
void QMEHeartbeatPreferences::removeCACertificate(const std::string& commonName, const Value& sender) {
  platform::MutexLock lock(commandLock_);
  Array subjects = arrayForKey(kHeartbeatCACertificates).arrayValue();
  const auto match = std::find_if(subjects.begin(), subjects.end(), [&](const Value& subject) {
    return namesInclude(subject.dictionaryValue(), commonName);
  });
  if (match == subjects.end()) return;
  // Copied before the erase, which invalidates the iterator, because the keychain needs the
  // subject afterwards.
  const Dictionary subject = match->dictionaryValue();
  subjects.erase(match);
  store(kHeartbeatCACertificates, Value(std::move(subjects)), sender);
  foundation::Error error;
  if (!keychain_.deleteCertificateWithSubjectInfo(subject, &error)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "Failed to remove the %s CA certificate from the Quarix keychain; error: %s",
               commonName.c_str(), describe(error).c_str());
  }
}

// Removes one certificate by its id. Here the keychain comes first and the setting second, and the
// id is dropped from the setting even if the keychain reported a failure.
void QMEHeartbeatPreferences::removeUTMCertificate(const std::string& certificateId, const Value& sender) {
  platform::MutexLock lock(commandLock_);
  Dictionary certificates = dictionaryForKey(kHeartbeatUTMCertificates).dictionaryValue();
  const Value* entry = certificates.find(certificateId);
  // An unknown id or an empty entry gives the keychain nothing to search for, so the command ends
  // without a change.
  if (!entry || entry->count() == 0) return;
  // Subject and serial number are copies, so they do not depend on the entry that is erased below.
  const Dictionary subjectInfo = dictionaryAt(*entry, kHeartbeatCertificateSubjectInfo);
  const std::string serial = textOf(entry->find(kHeartbeatUTMCertificateSerialNumber));
  foundation::Error error;
  if (!keychain_.deleteCertificateWithSubjectInfoAndSerialNumber(subjectInfo, serial, &error)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "Failed to remove the %s : { %s, %s } UTM certificate from the Quarix keychain; error: %s",
               certificateId.c_str(), oneLine(subjectInfo).c_str(), serial.c_str(), describe(error).c_str());
  }
  certificates.erase(certificateId);
  store(kHeartbeatUTMCertificates, Value(std::move(certificates)), sender);
}
