/*
 * Connects the bridge's interface to the update library by passing each call straight through.
 * Arguments, results and pointers go across unchanged, so the library's own rules on call order,
 * sessions and string ownership hold for the caller just as if it called the functions directly. A
 * single shared object serves the whole process.
 */
#include "updated/vendor/FlatInterface.h"

namespace refresh::vendor {
namespace {

// Keeps no sessions or strings of its own. Adding state here would make the shared instance's
// callers depend on one another, and would need a lock.
class Library final : public FlatInterface {
 public:
  QU_Result init() override { return QU_init(); }
  void deinit() override { QU_deinit(); }
  void* beginSession() override { return QU_beginSession(); }
  QU_Result endSession(void* session) override { return QU_endSession(session); }
  char* getErrorDetails(void* session) override { return QU_getErrorDetails(session); }
  // The text goes back with the session handle, and the library does the freeing; nothing here
  // copies or releases a string.
  QU_Result freeString(void* session, const char* text) override { return QU_freeString(session, text); }
  QU_Result setLoggingLevel(void* session, int level) override { return QU_setLoggingLevel(session, level); }
  const char* getLogEntry(void* session) override { return QU_getLogEntry(session); }
  QU_Result setCertificatePath(void* session, const char* directory) override {
    return QU_setCertificatePath(session, directory);
  }
  QU_Result setLocalRepository(void* session, const char* directory) override {
    return QU_setLocalRepository(session, directory);
  }
  QU_Result setLocalName(void* session, const char* name) override { return QU_setLocalName(session, name); }
  QU_Result setRemoteName(void* session, const char* name) override { return QU_setRemoteName(session, name); }
  // Six neighbouring arguments have the same type, so a swapped pair, such as the proxy's user
  // name and the source's, would compile without a warning. Keep the order the same in the
  // declaration, here and in the call.
  QU_Result addUpdateSource(void* session, const char* location, const char* userName, const char* password,
                            const char* proxy, const char* proxyUserName, const char* proxyPassword,
                            void* proxySettings) override {
    return QU_addUpdateSource(session, location, userName, password, proxy, proxyUserName, proxyPassword,
                              proxySettings);
  }
  QU_Result addQuarixLocation(void* session, const char* location) override {
    return QU_addQuarixLocation(session, location);
  }
  QU_Result resetRedirect(void* session) override { return QU_resetRedirect(session); }
  // The user pointer is handed on as it is, so whatever it points to has to stay alive for as long
  // as the library may call back.
  QU_Result setProgressCallback(void* session, QU_ProgressCallback callback, void* user) override {
    return QU_setProgressCallback(session, callback, user);
  }
  QU_Result addCache(void* session, const char* directory) override { return QU_addCache(session, directory); }
  QU_Result readRemoteMetadata(void* session) override { return QU_readRemoteMetadata(session); }
  void* getProductRelease(void* session) override { return QU_getProductRelease(session); }
  QU_Result removeProduct(void* product) override { return QU_removeProduct(product); }
  char* queryProductMetadata(void* product, const char* key, int index) override {
    return QU_queryProductMetadata(product, key, index);
  }
  QU_Result addDistribution(void* product, const char* path, int flags, const char* first,
                            const char* second) override {
    return QU_addDistribution(product, path, flags, first, second);
  }
  QU_Result synchronise(void* session) override { return QU_synchronise(session); }
  QU_Result distribute(void* session, int flags) override { return QU_distribute(session, flags); }
  QU_Result cancel(void* session) override { return QU_cancel(session); }
};

}  // namespace

// The object is built on the first call, which the language makes thread-safe, and the same one is
// returned afterwards. Callers may keep the reference but do not own it.
FlatInterface& libraryInterface() {
  // Stateless: every call goes straight to the library.
  static Library library;
  return library;
}

}  // namespace refresh::vendor
