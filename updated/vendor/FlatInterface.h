#pragma once

#include "updatelib/QU/QU.h"

// The update library's flat functions the bridge calls, behind an interface
// so that the bridge's call order and result rules can be driven by a table
// in tests. `libraryInterface()` is the one real implementation: each member
// is the QU_ function of its name.
namespace refresh::vendor {

class FlatInterface {
 public:
  virtual ~FlatInterface() = default;

  virtual QU_Result init() = 0;
  virtual void deinit() = 0;
  virtual void* beginSession() = 0;
  virtual QU_Result endSession(void* session) = 0;
  virtual char* getErrorDetails(void* session) = 0;
  virtual QU_Result freeString(void* session, const char* text) = 0;
  virtual QU_Result setLoggingLevel(void* session, int level) = 0;
  virtual const char* getLogEntry(void* session) = 0;
  virtual QU_Result setCertificatePath(void* session, const char* directory) = 0;
  virtual QU_Result setLocalRepository(void* session, const char* directory) = 0;
  virtual QU_Result setLocalName(void* session, const char* name) = 0;
  virtual QU_Result setRemoteName(void* session, const char* name) = 0;
  virtual QU_Result addUpdateSource(void* session, const char* location, const char* userName,
                                    const char* password, const char* proxy, const char* proxyUserName,
                                    const char* proxyPassword, void* proxySettings) = 0;
  virtual QU_Result addQuarixLocation(void* session, const char* location) = 0;
  virtual QU_Result resetRedirect(void* session) = 0;
  virtual QU_Result setProgressCallback(void* session, QU_ProgressCallback callback, void* user) = 0;
  virtual QU_Result addCache(void* session, const char* directory) = 0;
  virtual QU_Result readRemoteMetadata(void* session) = 0;
  virtual void* getProductRelease(void* session) = 0;
  virtual QU_Result removeProduct(void* product) = 0;
  virtual char* queryProductMetadata(void* product, const char* key, int index) = 0;
  virtual QU_Result addDistribution(void* product, const char* path, int flags, const char* first,
                                    const char* second) = 0;
  virtual QU_Result synchronise(void* session) = 0;
  virtual QU_Result distribute(void* session, int flags) = 0;
  virtual QU_Result cancel(void* session) = 0;
};

FlatInterface& libraryInterface();

}  // namespace refresh::vendor
