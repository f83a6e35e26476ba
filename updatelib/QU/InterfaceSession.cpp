// The flat interface: library start, sessions, their texts and log, and
// the session's configuration.
#include <memory>

#include "updatelib/QU/CachedPackageSource.h"
#include "updatelib/QU/InterfaceEntry.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "platform/value/Value.h"

using namespace QU::entry;

namespace {

constexpr const char* kXml = ".xml";

// Turns "local" into "local.xml" and leaves "local.xml" as it is. The comparison is
// case-sensitive, so "local.XML" becomes "local.XML.xml".
std::string withXml(std::string name) {
  if (!name.ends_with(kXml)) name += kXml;
  return name;
}

// A setter of one required text.
template <class Set>
QU_Result setRequired(void* session, const char* text, Set&& set) {
  return sessionResult(session, [&](QU::Handle& s) {
    // The setter is not reached for a null or empty text, so the value set earlier stays in force.
    if (!given(text)) return 2;
    set(s, std::string(text));
    return 0;
  });
}

}  // namespace

extern "C" {

QU_Result QU_init(void) {
  try {
    // If this throws, package_source_init is not run and the call answers 15.
    QU::NetworkConnector::InitNetwork();
    package_source_init();
    return 0;
  } catch (...) {
    return 15;
  }
}

// Ends no session: each one still needs its own QU_endSession.
void QU_deinit(void) {}

void* QU_beginSession(void) {
  try {
    // Ownership leaves as a raw pointer and comes back only in QU_endSession; a constructor that
    // throws gives null.
    return std::make_unique<QU::Handle>().release();
  } catch (...) {
    return nullptr;
  }
}

QU_Result QU_endSession(void* session) {
  if (session == nullptr) return 2;
  // Takes back the ownership given away by QU_beginSession. Texts not yet freed are destroyed with
  // the session, so neither they nor the handle may be used afterwards.
  std::unique_ptr<QU::Handle> ended(sessionOf(session));
  ended.reset();
  return 0;
}

// Reads without a reset, so asking twice gives the same answer.
QU_Result QU_getLastError(void* session) { return session != nullptr ? sessionOf(session)->lastError() : 2; }

char* QU_getErrorDetails(void* session) {
  // A reset would empty the very details being asked for. The answer is an issued copy, to be
  // given back through QU_freeString.
  return sessionText(session, Reset::No, [](QU::Handle& s) { return std::optional<std::string>(s.errorDetails()); });
}

QU_Result QU_freeString(void* session, const char* text) {
  // Runs the entry reset like other calls, so freeing a text clears last error and details. Read
  // both before freeing either text.
  return sessionResult(session, [&](QU::Handle& s) { return s.freeString(text); });
}

QU_Result QU_setLoggingLevel(void* session, int level) {
  return sessionResult(session, [&](QU::Handle& s) {
    s.setLoggingLevel(level);
    return 0;
  });
}

const char* QU_getLogEntry(void* session) {
  // The entry leaves the queue first, so one that cannot be copied is dropped.
  return sessionText(session, Reset::Yes, [](QU::Handle& s) { return s.popLogEntry(); });
}

char* QU_toUTF8(void* session) {
  return sessionText(session, Reset::Yes, [](QU::Handle& s) {
    s.setLastError(3);
    return std::optional<std::string>();
  });
}

QU_Result QU_setLanguage(void* session, const char* language) {
  return sessionResult(session, [&](QU::Handle& s) {
    // Unlike the required texts, null is accepted here and sets the empty language.
    s.setLanguage(optional(language));
    return 0;
  });
}

QU_Result QU_setCertificatePath(void* session, const char* directory) {
  return setRequired(session, directory, [](QU::Handle& s, std::string text) { s.setCertificatePath(text); });
}

QU_Result QU_setLocalRepository(void* session, const char* directory) {
  return setRequired(session, directory, [](QU::Handle& s, std::string text) { s.setLocalRepository(text); });
}

QU_Result QU_setLocalName(void* session, const char* name) {
  return setRequired(session, name, [](QU::Handle& s, std::string text) { s.setLocalName(withXml(text)); });
}

QU_Result QU_setRemoteName(void* session, const char* name) {
  return setRequired(session, name, [](QU::Handle& s, std::string text) { s.setRemoteName(withXml(text)); });
}

QU_Result QU_protectLocalFile(void* session, const char* name) {
  return setRequired(session, name, [](QU::Handle& s, std::string text) { s.protectLocalFile(text); });
}

QU_Result QU_addUpdateSource(void* session, const char* location, const char* userName, const char* password,
                             const char* proxy, const char* proxyUserName, const char* proxyPassword,
                             void* proxySettings) {
  return sessionResult(session, [&](QU::Handle& s) {
    if (!given(location)) return 2;
    auto source = std::make_shared<QU::UpdateSource>();
    source->location = location;
    source->userName = optional(userName);
    source->password = optional(password);
    source->proxy = optional(proxy);
    source->proxyUserName = optional(proxyUserName);
    source->proxyPassword = optional(proxyPassword);
    // The cast is unchecked: a pointer that is not null must point to a platform::Dictionary.
    source->proxySettings = static_cast<const platform::Dictionary*>(proxySettings);
    s.addUpdateSource(std::move(source));
    return 0;
  });
}

QU_Result QU_addQuarixLocation(void* session, const char* location) {
  return setRequired(session, location, [](QU::Handle& s, std::string text) { s.addQuarixLocation(text); });
}

QU_Result QU_setUserAgent(void* session, const char* agent) {
  return sessionResult(session, [&](QU::Handle& s) {
    s.setUserAgent(optional(agent));
    return 0;
  });
}

QU_Result QU_addRedirect(void* session, const char* pattern, const char* substitution) {
  return sessionResult(session, [&](QU::Handle&) {
    // Only null is refused, and with 15 rather than 2; empty texts are passed on.
    if (pattern == nullptr || substitution == nullptr) return 15;
    // A static call: the session serves for the null check and the entry reset, and the redirect
    // is not tied to it.
    QU::Handle::addRedirect(pattern, substitution);
    return 0;
  });
}

QU_Result QU_resetRedirect(void* session) {
  return sessionResult(session, [](QU::Handle&) {
    // Not limited to the redirects added through this session, since the call carries no session.
    QU::Handle::resetRedirect();
    return 0;
  });
}

QU_Result QU_setImpersonationAccount(void* session, const char* userName, const char* password) {
  return sessionResult(session,
                       [&](QU::Handle& s) { return s.setImpersonationAccount(optional(userName), optional(password)); });
}

QU_Result QU_setRemoteFileCallback(void* session, QU_RemoteFileCallback callback, void* user, const char* text) {
  return sessionResult(session, [&](QU::Handle& s) {
    // The text is copied, but callback and user are kept as bare pointers, so what they point to
    // must stay valid until they are replaced or the session ends.
    s.setRemoteFileCallback(callback, user, optional(text));
    return 0;
  });
}

QU_Result QU_setProgressCallback(void* session, QU_ProgressCallback callback, void* user) {
  return sessionResult(session, [&](QU::Handle& s) {
    // Both pointers are stored as given and replace the earlier pair; the session does not take
    // ownership of user.
    s.setProgressCallback(callback, user);
    return 0;
  });
}

QU_Result QU_addCache(void* session, const char* directory) {
  // Adding a directory again changes nothing: addCache uses try_emplace, so an index already built
  // for it is kept.
  return setRequired(session, directory, [](QU::Handle& s, std::string text) { s.addCache(text); });
}

QU_Result QU_cancel(void* session) {
  // No entry reset: this call may come from another thread than the one
  // driving the session, and touches nothing but the cancel flag.
  if (session == nullptr) return 2;
  // Answers 0 even when there was nothing to stop, since the flag is set only while a run is busy.
  // The caller must make sure the session is not ended meanwhile.
  sessionOf(session)->cancel();
  return 0;
}

}  // extern "C"
