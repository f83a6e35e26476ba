/*
 * Keeps one domain's settings in memory, serves them to other processes and rewrites the whole
 * preference file after a change. Calls arrive through wrapped selectors that note the caller;
 * setters check that caller, change the dictionary under settingsLock_, write the file and
 * announce the change. Methods ending in Locked expect settingsLock_ to be held. The update domain
 * shares its file with another writer, so its rewrites also need a file lock and may be handed to
 * a background thread. initialize comes before publishService, so that clients find loaded
 * settings.
 */
#include "configd/settings/QAVGlobalSettings.h"

#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "configd/settings/CallerRules.h"
#include "configd/settings/CredentialKeys.h"
#include "configd/settings/PreferenceFile.h"
#include "configd/settings/ProductIdentifiers.h"
#include "configd/updateconfig/QAUConfigurationTranslation.h"
#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"
#include "platform/ipc/Payload.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"
#include "platform/system/FileLock.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kDefaultsSender = "com.quarix.component.defaults";
constexpr const char* kSubscriptionFile = "/Library/Quarix Anti-Virus/qau.plist";
constexpr const char* kUpdateDomainIdentifier = "com.quarix.qau";
// What the update daemon writes into the update domain's file itself.
constexpr std::array<const char*, 1> kOutsideKeys = {"LastUpdated"};
constexpr const char* kManagedFiles[] = {"/Library/Caches/com.quarix.kma/qauconfig.plist",
                                         "/Library/Caches/com.quarix.kma/qavconfig.plist"};

// The key a reading selector of one argument names ("...ForKey:"), or nullptr.
const std::string* readKeyOf(const std::string& selector, const std::vector<Value>& arguments) {
  constexpr std::string_view kReading = "ForKey:";
  // "stringForKey:" with one text argument qualifies; a selector with more arguments, or a key
  // that is not text, gives nullptr and is then judged by its selector alone.
  if (arguments.size() != 1 || !selector.ends_with(kReading)) return nullptr;
  return arguments[0].asString();
}

bool isOutsideKey(const std::string& key) {
  for (const char* outside : kOutsideKeys) {
    if (key == outside) return true;
  }
  return false;
}

Dictionary readDictionary(const std::string& systemPath) {
  auto value = platform::plist::read(platform::systemPath(systemPath));
  // A missing or malformed file reads as an empty dictionary, so merging it changes nothing.
  return value && value->isDictionary() ? value->dictionaryValue() : Dictionary();
}

// The values a management console gives on a managed edition: the updater's
// credentials, then the two managed property lists (later entries win).
Dictionary managedConfiguration() {
  Dictionary managed;
  auto xml = QAUConfigurationTranslation::decryptQPAEncryptedFile(std::string(kQAUConfigurationFilePath));
  if (auto credentials = QAUConfigurationTranslation::qauCredentialsFromXMLConfig(xml))
    managed.merge(*credentials);
  for (const char* file : kManagedFiles) managed.merge(readDictionary(file));
  return managed;
}

}  // namespace

QAVGlobalSettings::QAVGlobalSettings(std::string serviceName, std::string identifier,
                                     std::optional<std::string> serviceStartNotificationName)
    : m_serviceName(std::move(serviceName)),
      m_serviceIdentifier(std::move(identifier)),
      m_serviceStartNotificationName(std::move(serviceStartNotificationName)),
      blobs_(m_serviceIdentifier) {}

QAVGlobalSettings::~QAVGlobalSettings() {
  // The server goes first, so that no served call starts a rewrite during the shutdown. The writer
  // thread looks at a pending rewrite before the stop flag, so a change still waiting for the file
  // is written before join returns; that can take as long as the thread's patience with the lock.
  m_connection.reset();
  {
    platform::MutexLock lock(settingsLock_);
    stoppingSharedWriter_ = true;
    sharedRewriteWanted_.notifyAll();
  }
  if (sharedFileWriter_.joinable()) sharedFileWriter_.join();
}

void QAVGlobalSettings::removeEarlierLeftovers() {
  const auto file = preferenceFile();
  std::size_t removed = 0;
  if (sharesItsFile()) {
    // The update daemon's own temporary is in the making while it holds the lock.
    const auto lockPath = configd::preferenceLockPath(file);
    // Tried once without waiting. If the other writer holds the lock, its temporary may be in use,
    // so the file's leftovers stay until a later start; the blobs are tidied regardless.
    auto shared = lockPath ? platform::FileLock::tryAcquire(*lockPath, true, platform::kPrivateLockMode)
                           : std::nullopt;
    if (shared) removed += platform::plist::removeAtomicWriteTemporaries(file);
  } else {
    removed += platform::plist::removeAtomicWriteTemporaries(file);
  }
  removed += blobs_.tidy();
  if (removed > 0) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Removed %zu files that earlier runs left unfinished in %s", removed,
               m_serviceIdentifier.c_str());
  }
}

// Order matters here: the defaults must be registered before the load, because a missing or
// set-aside file starts from them. Leftovers are cleared before this run writes its first file.
void QAVGlobalSettings::initialize() {
  registerDefaults();
  removeEarlierLeftovers();
  const auto file = preferenceFile();
  configd::LoadedPreferences loaded = configd::loadPreferenceFile(file);
  {
    platform::MutexLock lock(settingsLock_);
    switch (loaded.outcome) {
      case configd::LoadedPreferences::Outcome::Loaded:
        settingsForChangeLocked() = std::move(loaded.settings);
        break;
      case configd::LoadedPreferences::Outcome::SetAside:
        if (loaded.setAside.empty()) {
          QUARIX_LOG(platform::ASL_LEVEL_ERR,
                     "Preference file %s cannot be read nor moved aside (%s); starting from the defaults",
                     file.c_str(), std::strerror(errno));
        } else {
          QUARIX_LOG(platform::ASL_LEVEL_ERR,
                     "Preference file %s cannot be read; kept it as %s and started from the defaults",
                     file.c_str(), loaded.setAside.c_str());
        }
        settingsForChangeLocked() = m_defaults;
        break;
      case configd::LoadedPreferences::Outcome::Missing:
        settingsForChangeLocked() = m_defaults;
        break;
    }
  }
  // Runs after the block above has released settingsLock_, which updatePreferences takes itself.
  // The file is rewritten whatever the outcome, so a missing one exists from here on.
  updatePreferences();
}

std::filesystem::path QAVGlobalSettings::preferenceFile() const {
  return configd::preferenceFilePath(m_serviceIdentifier);
}

bool QAVGlobalSettings::publishService(platform::RunLoop& loop) {
  if (m_serviceName.empty()) return false;
  platform::ipc::ServerOptions options;
  options.authentication = m_authenticator.authentication();
  auto server = std::make_unique<platform::ipc::Server>(loop, servedSelectors(), options);
  platform::ipc::NameClaim::Failure failure{};
  // The server is kept only once it owns the name; on failure it is destroyed on return and the
  // domain stays unpublished.
  if (!server->registerName(m_serviceName, &failure)) return false;
  m_connection = std::move(server);
  if (m_serviceStartNotificationName) {
    // Posted after the name is registered, so a client that reacts to it by connecting finds the
    // service.
    platform::DistributedNotificationCenter::shared().post(*m_serviceStartNotificationName);
  }
  return true;
}

platform::ipc::SelectorTable QAVGlobalSettings::servedSelectors() {
  using platform::ipc::CallContext;
  using platform::ipc::SelectorTable;
  // Every handler notes its caller while it runs; an ordinary user's
  // process reads no secret and calls no root-only selector.
  auto noting = [this](auto handler) {
    return [this, handler = std::move(handler)](const std::vector<Value>& arguments,
                                                const CallContext& context) {
      // The check runs before the handler and before the caller is noted, so a refused call
      // touches no setting. A read of a secret key is recognised by its argument, a root-only
      // selector by its name.
      if (!configd::isPrivilegedCaller(context.peer.uid)) {
        const std::string* key = readKeyOf(context.selector, arguments);
        if (configd::isRootOnlySelector(context.selector) || (key && configd::isSecretKey(*key))) {
          QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Refused %s%s of %s from uid %u", context.selector.c_str(),
                     key ? (" '" + *key + "'").c_str() : "", m_serviceName.c_str(), context.peer.uid);
          throw platform::ipc::Exception(configd::kSettingsAccessException,
                                         context.selector + " is served to root only");
        }
      }
      {
        platform::MutexLock lock(callerLock_);
        servedCall_ = ServedCall{std::this_thread::get_id(), context.peer.uid};
      }
      // Clears the note on every way out, including an exception from the handler. A note left
      // behind would make later work of the daemon itself on this thread count as that client's.
      struct Done {
        QAVGlobalSettings& domain;
        ~Done() {
          platform::MutexLock lock(domain.callerLock_);
          domain.servedCall_.reset();
        }
      } done{*this};
      return handler(arguments, context);
    };
  };
  const SelectorTable protocol = makeGlobalSettingsSelectorTable(*this);
  SelectorTable served;
  for (const std::string& selector : protocol.selectors())
    served.add(selector, noting(*protocol.find(selector)));
  // The two readers of whole stored values answer encoded replies; their
  // argument rule stays the protocol's.
  struct EncodedReader {
    const char* selector;
    bool storingDefault;
  };
  // The flag carries the difference between the two: objectForKey: falls back to the registered
  // default and stores it, while dictionaryForKey: answers only what is stored.
  for (const EncodedReader reader :
       {EncodedReader{"objectForKey:", true}, EncodedReader{"dictionaryForKey:", false}}) {
    const std::string selector = reader.selector;
    const bool storingDefault = reader.storingDefault;
    served.addEncoded(selector, noting([this, selector, storingDefault](const std::vector<Value>& arguments,
                                                                        const CallContext&) {
                        if (arguments.size() != 1)
                          throw platform::ipc::Exception(platform::ipc::kInvalidArgumentException,
                                                         selector + " takes 1 arguments");
                        return encodedStoredValue(arguments[0].stringValue(), storingDefault);
                      }));
  }
  return served;
}

// Every change of currentSettings_ has to go through this reference. Asking for it raises the
// generation and drops all encoded replies, so neither a kept reply nor one being encoded right
// now can outlive the value it was made from. Call it only when a change follows, as it empties
// the cache even if nothing is then altered.
Dictionary& QAVGlobalSettings::settingsForChangeLocked() {
  ++settingsGeneration_;
  encodedReplies_.clear();
  encodedReplyBytes_ = 0;
  return currentSettings_;
}

// Answers from the kept replies when it can. Otherwise it copies the value and the current
// generation under the lock, encodes without it, and takes the lock again to keep the result if it
// is large enough and still current.
platform::ipc::SelectorTable::EncodedResult QAVGlobalSettings::encodedStoredValue(const std::string& key,
                                                                                  bool storingDefault) {
  // What one domain keeps encoded: a few large values, never without bound
  // (each counted with its key and the map's own share). Small replies cost
  // less to encode again than to keep.
  constexpr std::size_t kEncodedRepliesAtMost = 16u << 20;
  // A reply of 1,000 bytes is encoded anew each time. One of 2,000 bytes under a key of 10
  // characters is kept and counted as 2,000 + 10 + 96 = 2,106 bytes.
  constexpr std::size_t kEncodedAtLeast = 1024;
  constexpr std::size_t kEntryOverhead = 96;
  auto encode = [](const Value& value) {
    return std::make_shared<const std::vector<std::uint8_t>>(platform::ipc::encodePayload({value}));
  };
  // Credentials are answered before the cache is consulted and are not kept in it. This also has
  // to come before the lock, since objectForKeyOfType takes settingsLock_ itself.
  if (!storingDefault && configd::credentialReadKey(key)) return encode(objectForKeyOfType(key, ""));
  Value value;
  std::uint64_t generation = 0;
  {
    platform::MutexLock lock(settingsLock_);
    // Must precede the cache lookup: adopting a value from the file drops the kept replies, so the
    // answer cannot be older than what was just read.
    refreshOutsideKeyLocked(key);
    if (auto it = encodedReplies_.find(key); it != encodedReplies_.end()) return it->second;
    const Value* stored = currentSettings_.find(key);
    // Nothing is stored under this key, so there is no reply worth keeping. objectForKeyLocked may
    // store the default here, which moves the generation on.
    if (!stored) return encode(storingDefault ? objectForKeyLocked(key) : Value());
    value = *stored;
    generation = settingsGeneration_;
  }
  // Encoded outside the lock: a large value takes a while.
  auto encoded = encode(value);
  const std::size_t cost = encoded->size() + key.size() + kEntryOverhead;
  if (encoded->size() < kEncodedAtLeast || cost > kEncodedRepliesAtMost) return encoded;
  platform::MutexLock lock(settingsLock_);
  // If the copy was taken at generation 7 and a setter has made it 8 meanwhile, the reply still
  // answers this call but is not kept, as later calls would get the old value.
  if (generation != settingsGeneration_) return encoded;
  // When the limit would be passed, everything goes at once instead of single entries. With 15 MiB
  // kept, a reply costing 2 MiB empties the cache and is then the only entry.
  if (encodedReplyBytes_ + cost > kEncodedRepliesAtMost) {
    encodedReplies_.clear();
    encodedReplyBytes_ = 0;
  }
  // Another call may have kept the same key while this one was encoding; emplace then changes
  // nothing, and the size must not be counted twice.
  if (encodedReplies_.emplace(key, encoded).second) encodedReplyBytes_ += cost;
  return encoded;
}

// Gives the uid only on the thread that is running the served call. Work on another thread, or
// outside a call, gets nothing and so counts as the daemon's own, which the write checks let pass.
std::optional<uid_t> QAVGlobalSettings::callerUid() const {
  platform::MutexLock lock(callerLock_);
  if (!servedCall_ || servedCall_->thread != std::this_thread::get_id()) return std::nullopt;
  return servedCall_->uid;
}

void QAVGlobalSettings::announce(const char* notification, const std::string& key, const char* changeType,
                                 const Value& sender) {
  // A null sender means a silent change: the value is stored but nobody is told. Storing a default
  // on first read relies on this.
  if (sender.isNull()) return;
  Dictionary info{{QAVGlobalSettingsKeyModified, Value(key)},
                  {QAVGlobalSettingsModificationType, Value(changeType)},
                  {QAVGlobalSettingsModifiedSource, sender}};
  platform::DistributedNotificationCenter::shared().post(notification, "", Value(std::move(info)));
}

bool QAVGlobalSettings::sharesItsFile() const { return m_serviceIdentifier == kUpdateDomainIdentifier; }

void QAVGlobalSettings::adoptOutsideWritesLocked(const Dictionary& onDisk) {
  // A value that a client has set but that has not reached the file yet is newer than the one on
  // disk, so the disk must not overwrite it. The flag falls again in writePreferenceFileLocked.
  if (outsideKeySetByClient_) return;
  for (const char* key : kOutsideKeys) {
    if (const Value* value = onDisk.find(key)) settingsForChangeLocked().set(key, *value);
  }
}

void QAVGlobalSettings::refreshOutsideKeyLocked(const std::string& key) {
  // Other domains and other keys are answered from memory; only a key that the other writer
  // changes behind this process costs a read of the file.
  if (!sharesItsFile() || !isOutsideKey(key)) return;
  if (auto onDisk = configd::readPreferenceFile(preferenceFile())) adoptOutsideWritesLocked(*onDisk);
}

void QAVGlobalSettings::updatePreferences() {
  platform::MutexLock lock(settingsLock_);
  updatePreferencesLocked();
}

void QAVGlobalSettings::updatePreferencesLocked() {
  const auto file = preferenceFile();
  if (sharesItsFile()) {
    // The update daemon rewrites this file too, under the same lock. The
    // lock is never waited for here (this may be the main loop): while it
    // is held, the writer thread waits for it and writes then.
    const auto lockPath = configd::preferenceLockPath(file);
    std::optional<platform::FileLock> shared;
    if (lockPath) shared = platform::FileLock::tryAcquire(*lockPath, true, platform::kPrivateLockMode);
    // EWOULDBLOCK means another process holds the lock, and only then is waiting useful. An
    // unusable lock folder or any other failure goes on below and writes without the lock, so the
    // change is not held up.
    if (!shared && lockPath && errno == EWOULDBLOCK) {
      sharedRewritePending_ = true;
      // The thread is started the first time the lock is found taken and then stays for later
      // rewrites, so a domain that never meets a held lock never has one.
      if (!sharedFileWriter_.joinable()) sharedFileWriter_ = std::thread([this] { runSharedFileWriter(); });
      sharedRewriteWanted_.notifyAll();
      return;
    }
    if (!shared) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't lock %s (%s); writing without it",
                 lockPath ? lockPath->c_str() : "the update domain's file", std::strerror(errno));
    }
    writeSharedFileLocked();
    return;
  }
  writePreferenceFileLocked();
}

void QAVGlobalSettings::writeSharedFileLocked() {
  // Take what the update daemon wrote since, then write.
  if (auto onDisk = configd::readPreferenceFile(preferenceFile())) adoptOutsideWritesLocked(*onDisk);
  // Cleared for whichever thread gets to write. If a later change writes directly while the writer
  // thread still waits for the file lock, that write holds the earlier changes too, and the thread
  // finds nothing left to do.
  sharedRewritePending_ = false;
  writePreferenceFileLocked();
}

// Sleeps until a rewrite is pending, waits for the file lock, then writes the settings as they are
// at that moment. Several changes made during one wait therefore end in a single write.
void QAVGlobalSettings::runSharedFileWriter() {
  // How long a holder of the shared file's lock may keep this daemon's
  // changes from the file before it writes without the lock.
  constexpr auto kPatience = std::chrono::seconds(10);
  for (;;) {
    {
      platform::MutexLock lock(settingsLock_);
      while (!sharedRewritePending_ && !stoppingSharedWriter_) sharedRewriteWanted_.wait(settingsLock_);
      // Leaves only when stopping with nothing pending. With both flags set it goes on and writes
      // once more before the check at the end of the loop.
      if (!sharedRewritePending_) return;
    }
    const auto lockPath = configd::preferenceLockPath(preferenceFile());
    std::optional<platform::FileLock> shared;
    if (lockPath) {
      // Waits with settingsLock_ released, so reads and changes go on meanwhile. Taking the file
      // lock first and settingsLock_ second does not deadlock with updatePreferencesLocked, which
      // has the opposite order but never waits for the file lock.
      shared = platform::FileLock::acquireWithin(*lockPath, true, kPatience, platform::kPrivateLockMode);
      if (!shared) {
        QUARIX_LOG(platform::ASL_LEVEL_ERR, "Gave up waiting %lld s for the lock %s (%s); writing without it",
                   static_cast<long long>(kPatience.count()), lockPath->c_str(), std::strerror(errno));
      }
    }
    platform::MutexLock lock(settingsLock_);
    // Looked at again because settingsLock_ was free during the wait and another thread may have
    // written already.
    if (sharedRewritePending_) writeSharedFileLocked();
    if (stoppingSharedWriter_) return;
  }
}

void QAVGlobalSettings::writePreferenceFileLocked() {
  const auto file = preferenceFile();
  std::string error;
  // Each write holds the complete dictionary, so a failed one needs no record of what was missed:
  // the next successful write brings the file up to date, and fileBehind_ stays true until then.
  const bool written = configd::writePreferenceFile(file, currentSettings_, &error);
  if (!written) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't write the preference file %s: %s; the next change retries",
               file.c_str(), error.c_str());
  }
  fileBehind_.store(!written);
  outsideKeySetByClient_ = false;
}

// The one path for setting and removing values: a null value removes the key. Credential keys go
// to the credential store and never enter the settings or the file. The caller's right to write is
// not checked here but by the methods that call this.
void QAVGlobalSettings::writeLocked(const Value& value, const std::string& key, const char* changeType,
                                    const Value& sender) {
  if (const configd::CredentialWriteKey* credential = configd::credentialWriteKey(key)) {
    if (!configd::writeCredential(*credential, value)) return;
  } else {
    const Value* current = currentSettings_.find(key);
    // Removing an absent key, or storing 5 over an equal 5, ends here without a write or an
    // announcement. A null value for a stored key is a real change and goes on.
    const bool same = (!current && value.isNull()) || (current && !value.isNull() && *current == value);
    if (same) return;
    if (!value.isNull() && !configd::storableInPreferenceFile(value)) {
      // Stored, it would make every later rewrite of the file fail.
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Refused the value of '%s' in %s: the preference file cannot hold it",
                 key.c_str(), m_serviceIdentifier.c_str());
      // Only a served call has somebody to tell. For the daemon's own calls the log entry has to
      // do, and the old value stays.
      if (callerUid())
        throw platform::ipc::Exception(platform::ipc::kInvalidArgumentException,
                                       "the value of '" + key + "' cannot be stored in a preference file");
      return;
    }
    if (value.isNull()) {
      settingsForChangeLocked().erase(key);
    } else {
      settingsForChangeLocked().set(key, value);
    }
    // Has to be set before the rewrite: for the shared file that rewrite first adopts the value on
    // disk, which would otherwise undo the one just stored.
    if (isOutsideKey(key)) outsideKeySetByClient_ = true;
    updatePreferencesLocked();
  }
  announce(QAVGlobalSettingsDidChangeNotification, key, changeType, sender);
}

bool QAVGlobalSettings::userMayWriteLocked(uid_t uid, const std::string& key, const Value&,
                                           const Dictionary&, const char* what) {
  // Decides by domain and key alone; the value and the settings passed in play no part here.
  if (configd::userMayWriteKey(m_serviceIdentifier, key)) return true;
  QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Refused %s of '%s' in %s from uid %u: only root writes it", what,
             key.c_str(), m_serviceIdentifier.c_str(), uid);
  return false;
}

// Answers the question without throwing, for a uid given by the caller of this method. Secret keys
// are refused first, so no rule of the domain can open them.
bool QAVGlobalSettings::userMayWrite(uid_t uid, const std::string& key, const Value& value) {
  platform::MutexLock lock(settingsLock_);
  return !configd::isSecretKey(key) &&
         userMayWriteLocked(uid, key, value, currentSettings_, value.isNull() ? "removing" : "storing");
}

void QAVGlobalSettings::refuseUnlessCallerMayWriteLocked(const std::string& key, const Value& value) {
  const std::optional<uid_t> uid = callerUid();
  // Calls from within the daemon have no uid and pass, as do privileged callers. For others the
  // exception leaves the setter before anything has changed.
  if (!uid || configd::isPrivilegedCaller(*uid)) return;
  const char* what = value.isNull() ? "removing" : "storing";
  if (configd::isSecretKey(key)) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Refused %s of '%s' in %s from uid %u: only root writes it", what,
               key.c_str(), m_serviceIdentifier.c_str(), *uid);
  } else if (userMayWriteLocked(*uid, key, value, currentSettings_, what)) {
    return;
  }
  throw platform::ipc::Exception(configd::kSettingsAccessException,
                                 "uid " + std::to_string(*uid) + " may not change '" + key + "'");
}

void QAVGlobalSettings::setObjectForKeyChangeType(const Value& value, const std::string& key,
                                                  const char* changeType, const Value& sender) {
  platform::MutexLock lock(settingsLock_);
  // Check and write share one hold of the lock, so the settings that the check was given are those
  // the write changes.
  refuseUnlessCallerMayWriteLocked(key, value);
  writeLocked(value, key, changeType, sender);
}

// Reads and replaces under one hold of the lock, so no other change falls between. With a default
// of 1 never stored and a replacement of 2, the default is stored first, 1 is returned and 2
// stays. A key with neither value nor default is left unset and gives null.
Value QAVGlobalSettings::exchangeObjectForKey(const Value& replacement, const std::string& key,
                                              const Value& sender) {
  platform::MutexLock lock(settingsLock_);
  Value previous = objectForKeyLocked(key);
  if (!previous.isNull()) writeLocked(replacement, key, QAVGlobalSettingsValueModified, sender);
  return previous;
}

Value QAVGlobalSettings::storedLocked(const std::string& key) {
  refreshOutsideKeyLocked(key);
  const Value* value = currentSettings_.find(key);
  return value ? *value : Value();
}

// A read that may write: the first request for a key with only a default copies that default into
// the settings and the file. From then on a changed default no longer shows through for this key.
Value QAVGlobalSettings::objectForKeyLocked(const std::string& key) {
  Value stored = storedLocked(key);
  if (!stored.isNull()) return stored;
  const Value* byDefault = m_defaults.find(key);
  if (!byDefault) return Value();
  Value copy = *byDefault;
  writeLocked(copy, key, QAVGlobalSettingsValueModified, Value());  // stored silently
  return copy;
}

// The type name is not used; the typed getters convert the result themselves. Unlike objectForKey
// this neither falls back to a default nor stores one, and it is where credential keys are read
// from the credential store.
Value QAVGlobalSettings::objectForKeyOfType(const std::string& key, const std::string&) {
  platform::MutexLock lock(settingsLock_);
  if (const configd::CredentialReadKey* credential = configd::credentialReadKey(key)) {
    return configd::readCredential(*credential);
  }
  return storedLocked(key);
}

void QAVGlobalSettings::registerDefaults(const Value& defaults) {
  const Dictionary* dictionary = defaults.asDictionary();
  if (!dictionary) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Defaults of %s must be a dictionary, not %s", m_serviceName.c_str(),
               std::string(defaults.typeName()).c_str());
    return;
  }
  platform::MutexLock lock(settingsLock_);
  if (m_defaults == *dictionary) return;
  // Replaces the whole set instead of merging, and leaves the current settings alone. A new
  // default shows only for keys that have no stored value.
  m_defaults = *dictionary;
}

// For each key the value from the management console wins on a managed edition. Failing that comes
// the value under the key's own default key, and then, on other editions only, the registered
// default. Restored values are announced with the defaults sender.
void QAVGlobalSettings::restoreDefaultsForKeys(const Value& keys, const Value&) {
  const Value sender(kDefaultsSender);
  const bool managed = configd::isManagedEdition(configd::installedProductIdentifier());
  // Gathered once and before the lock is taken, as it reads and decrypts files. The loop then
  // locks per key, so other calls can run between two keys.
  const Dictionary managedValues = managed ? managedConfiguration() : Dictionary();
  const platform::Array* list = keys.asArray();
  if (!list) return;
  for (const Value& entry : *list) {
    const std::string* key = entry.asString();
    if (!key) continue;
    platform::MutexLock lock(settingsLock_);
    if (const Value* value = managed ? managedValues.find(*key) : nullptr) {
      writeLocked(*value, *key, QAVGlobalSettingsValueModified, sender);
      continue;
    }
    std::optional<Value> candidate;
    if (!managed) {
      if (const Value* byDefault = m_defaults.find(*key)) candidate = *byDefault;
    }
    if (auto defaultKey = getDefaultKeyForKey(*key)) {
      Value managedDefault = objectForKeyLocked(*defaultKey);
      // Overrides the registered default. If WebProtectionScanningEnabledDefault holds false,
      // WebProtectionScanningEnabled is restored to false even where its registered default is
      // true.
      if (!managedDefault.isNull()) candidate = std::move(managedDefault);
    }
    if (candidate) {
      writeLocked(*candidate, *key, QAVGlobalSettingsValueModified, sender);
    } else {
      QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "No default value for key:%s", key->c_str());
    }
  }
}

std::optional<std::string> QAVGlobalSettings::getDefaultKeyForKey(const std::string& key) {
  static constexpr std::pair<const char*, const char*> kDefaultKeys[] = {
      {"WebProtectionFilteringEnabled", "WebProtectionFilteringEnabledDefault"},
      {"WebProtectionScanningEnabled", "WebProtectionScanningEnabledDefault"},
      {"WebProtectionApprovedSites", "WebProtectionApprovedSitesDefault"},
  };
  for (const auto& [name, defaultKey] : kDefaultKeys) {
    if (key == name) return std::string(defaultKey);
  }
  return std::nullopt;
}

Value QAVGlobalSettings::dictionaryRepresentation() {
  Dictionary representation;
  // Taken from the file, not from memory, so a change still waiting for the writer thread is not
  // included yet. The defaults stand in when the file cannot be read.
  if (auto onDisk = configd::readPreferenceFile(preferenceFile())) {
    representation = std::move(*onDisk);
  } else {
    platform::MutexLock lock(settingsLock_);
    representation = m_defaults;
  }
  const std::optional<uid_t> caller = callerUid();
  if (caller && !configd::isPrivilegedCaller(*caller)) {
    // An ordinary user's process sees the domain without its secrets.
    std::vector<std::string> secrets;
    // The keys are collected first, since erasing from the dictionary while iterating over it
    // could invalidate the iteration.
    for (const auto& [key, value] : representation) {
      if (configd::isSecretKey(key)) secrets.push_back(key);
    }
    for (const std::string& key : secrets) representation.erase(key);
  } else if (m_serviceIdentifier == kUpdateDomainIdentifier) {
    // Credentials are not in the file, so for root and the daemon's own calls they are added one
    // by one. No lock is held here, because objectForKeyOfType takes it.
    for (const configd::CredentialReadKey& key : configd::updateCredentialReadKeys()) {
      representation.set(key.key, objectForKeyOfType(key.key, ""));
    }
  }
  return Value(std::move(representation));
}

Value QAVGlobalSettings::versionDictionary() {
  Dictionary version = readDictionary(configd::kProductInfoPath);
  if (Value engine = dictionaryForKey("QAVIVersion"); !engine.isNull()) version.set("QAVIVersion", engine);
  return Value(std::move(version));
}

Value QAVGlobalSettings::defaultSubscription() {
  const Dictionary subscription = readDictionary(kSubscriptionFile);
  const Value* tag = subscription.find("WarehouseTag");
  // A missing file, a missing tag and a tag that is not text all give the same fallback.
  return tag && tag->isString() ? *tag : Value("RECOMMENDED");
}

Value QAVGlobalSettings::objectForKey(const std::string& key) {
  platform::MutexLock lock(settingsLock_);
  return objectForKeyLocked(key);
}

Value QAVGlobalSettings::stringForKey(const std::string& key) {
  return objectForKeyOfType(key, "public.text");
}
Value QAVGlobalSettings::arrayForKey(const std::string& key) { return objectForKeyOfType(key, "array"); }
Value QAVGlobalSettings::dictionaryForKey(const std::string& key) {
  return objectForKeyOfType(key, "dictionary");
}
Value QAVGlobalSettings::dataForKey(const std::string& key) { return objectForKeyOfType(key, "public.data"); }

std::int64_t QAVGlobalSettings::integerForKey(const std::string& key) {
  return objectForKeyOfType(key, "number").int64Value();
}

float QAVGlobalSettings::floatForKey(const std::string& key) {
  return static_cast<float>(objectForKeyOfType(key, "number").doubleValue());
}

double QAVGlobalSettings::doubleForKey(const std::string& key) {
  return objectForKeyOfType(key, "number").doubleValue();
}

bool QAVGlobalSettings::boolForKey(const std::string& key) {
  return objectForKeyOfType(key, "number").boolValue();
}

void QAVGlobalSettings::setObject(const Value& value, const std::string& key, const Value& sender) {
  setObjectForKeyChangeType(value, key, QAVGlobalSettingsValueModified, sender);
}

void QAVGlobalSettings::setInteger(std::int64_t value, const std::string& key, const Value& sender) {
  setObject(Value(value), key, sender);
}

void QAVGlobalSettings::setFloat(float value, const std::string& key, const Value& sender) {
  setObject(Value(value), key, sender);
}

void QAVGlobalSettings::setDouble(double value, const std::string& key, const Value& sender) {
  setObject(Value(value), key, sender);
}

void QAVGlobalSettings::setBool(bool value, const std::string& key, const Value& sender) {
  platform::MutexLock lock(settingsLock_);
  refuseUnlessCallerMayWriteLocked(key, Value(value));
  // Compares by how the stored value reads as a boolean, so one of another type that already reads
  // the same is left as it is, without a write or an announcement.
  if (storedLocked(key).boolValue() == value) return;
  settingsForChangeLocked().set(key, Value(value));
  // As in writeLocked, the flag must be up before the rewrite adopts the value on disk.
  if (isOutsideKey(key)) outsideKeySetByClient_ = true;
  updatePreferencesLocked();
  announce(QAVGlobalSettingsDidChangeNotification, key, QAVGlobalSettingsValueModified, sender);
}

void QAVGlobalSettings::removeObjectForKey(const std::string& key, const Value& sender) {
  setObjectForKeyChangeType(Value(), key, QAVGlobalSettingsValueRemoved, sender);
}

bool QAVGlobalSettings::isDefault(const std::string& key) {
  // Any key but AutoLaunch gives false without a read.
  return key == "AutoLaunch" && boolForKey("AutoLaunchDefault") == boolForKey("AutoLaunch");
}

bool QAVGlobalSettings::persistBlob(const Value& data, const std::string& key, const Value& sender) {
  const platform::Data* bytes = data.asData();
  if (!bytes) return false;
  const configd::BlobStore::StoreOutcome outcome = blobs_.persist(*bytes, key);
  // Storing the same bytes again can succeed without a change, so success is returned separately
  // and only a change is announced. Blobs live in their own store, outside the settings and their
  // lock.
  if (outcome.changed)
    announce(QAVGlobalSettingsBlobDidChangeNotification, key, QAVGlobalSettingsValueModified, sender);
  return outcome.stored;
}

Value QAVGlobalSettings::persistedBlobForKey(const std::string& key) {
  auto data = blobs_.read(key);
  return data ? Value(std::move(*data)) : Value();
}

void QAVGlobalSettings::deletePersistedBlobForKey(const std::string& key) { blobs_.remove(key); }

Value QAVGlobalSettings::persistedBlobKeys() { return Value(blobs_.keys()); }

void QAVGlobalSettings::standardizePreferenceFile() {
  const Dictionary defaultsNow = defaults();
  for (const auto& [key, byDefault] : defaultsNow) {
    Value current = objectForKey(key);
    // objectForKey has already stored the default for an absent key, so this mainly replaces
    // values of the wrong type: text stored where the default is a boolean gives way to the
    // default. The null sender keeps it silent.
    if (current.isNull() || !current.hasSameTypeAs(byDefault)) setObject(byDefault, key, Value());
  }
}

Dictionary QAVGlobalSettings::currentSettings() {
  platform::MutexLock lock(settingsLock_);
  return currentSettings_;
}

void QAVGlobalSettings::setCurrentSettings(Dictionary settings) {
  platform::MutexLock lock(settingsLock_);
  // Changes memory only: nothing is written or announced until a later change or updatePreferences
  // rewrites the file. Kept replies are dropped all the same.
  settingsForChangeLocked() = std::move(settings);
}
