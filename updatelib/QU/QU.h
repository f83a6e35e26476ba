#ifndef QUARIX_UPDATELIB_QU_H
#define QUARIX_UPDATELIB_QU_H

/*
 * The update library's flat function interface: the only way in.
 *
 * Handles are opaque: a session comes from QU_beginSession, a product handle
 * from QU_addProduct or QU_getProductRelease and belongs to its session,
 * which frees it with QU_removeProduct or QU_endSession.
 *
 * Results are QU_Result codes (0 and 13 both mean success). Functions that
 * answer with a pointer give null on failure and leave the reason in the
 * session's last error (QU_getLastError), to be read right after the call:
 * every function that takes a session or product handle first clears the
 * last error and the error details, except QU_getLastError,
 * QU_getErrorDetails, QU_getProductRelease and QU_getSession. A null handle
 * is answered at once with 2 or a null pointer. A required text that is null
 * or empty gives 2; an optional text may be null (the empty text). No
 * failure leaves a function as an exception: anything unexpected gives 15.
 *
 * Every text a function returns is the session's copy, to be given back with
 * QU_freeString (QU_endSession frees what is left).
 *
 * Threads: a session and its product handles are used from one thread at a
 * time, and the library takes no lock for them. QU_cancel alone may come
 * from any thread while the session lives: it only sets a flag that a
 * running synchronise or distribute reads at its next progress report. The
 * redirect table and the package-source registry are shared by all sessions
 * of the process.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef int QU_Result;

enum {
  QU_OK = 0,
  QU_BAD_ARGUMENT = 2,
  QU_NOT_SUPPORTED = 3,
  QU_FAILED = 4,
  QU_SERVER_AUTHENTICATION_FAILED = 5,
  QU_CANCELLED = 6,
  QU_CORRUPT_DATA = 7,
  QU_PROXY_AUTHENTICATION_FAILED = 8,
  QU_PRODUCT_NOT_FOUND = 9,
  QU_SOURCE_OUT_OF_DATE = 10,
  QU_PENDING = 11,
  QU_COMMITTED_WITHOUT_VERSION = 12,
  QU_NOTHING_TO_DO = 13,
  QU_INTERNAL_FAILURE = 15
};

/* Progress of a transfer: (session, user pointer, message ending in a line
   feed, value). 0 or 1 lets the transfer go on, anything else stops it. */
typedef QU_Result (*QU_ProgressCallback)(void* session, void* user, const char* message, int value);

/* Kept by the session and never called. */
typedef void (*QU_RemoteFileCallback)(void);

/* Library start and end. */
QU_Result QU_init(void);
void QU_deinit(void);

/* Session. */
void* QU_beginSession(void);
QU_Result QU_endSession(void* session);
QU_Result QU_getLastError(void* session);
char* QU_getErrorDetails(void* session);
QU_Result QU_freeString(void* session, const char* text);
QU_Result QU_setLoggingLevel(void* session, int level);
const char* QU_getLogEntry(void* session);
char* QU_toUTF8(void* session);

/* Configuration. */
QU_Result QU_setLanguage(void* session, const char* language);
QU_Result QU_setCertificatePath(void* session, const char* directory);
QU_Result QU_setLocalRepository(void* session, const char* directory);
QU_Result QU_setLocalName(void* session, const char* name);
QU_Result QU_setRemoteName(void* session, const char* name);
QU_Result QU_protectLocalFile(void* session, const char* name);
/* proxySettings: a platform::Dictionary of proxy settings, borrowed for the
   session's life and handed to the HTTP transport. */
QU_Result QU_addUpdateSource(void* session, const char* location, const char* userName, const char* password,
                             const char* proxy, const char* proxyUserName, const char* proxyPassword,
                             void* proxySettings);
QU_Result QU_addQuarixLocation(void* session, const char* location);
QU_Result QU_setUserAgent(void* session, const char* agent);
QU_Result QU_addRedirect(void* session, const char* pattern, const char* substitution);
QU_Result QU_resetRedirect(void* session);
QU_Result QU_setImpersonationAccount(void* session, const char* userName, const char* password);
QU_Result QU_setRemoteFileCallback(void* session, QU_RemoteFileCallback callback, void* user, const char* text);
QU_Result QU_setProgressCallback(void* session, QU_ProgressCallback callback, void* user);
QU_Result QU_addCache(void* session, const char* directory);

/* Metadata. */
QU_Result QU_readRemoteMetadata(void* session);
QU_Result QU_readLocalMetadata(void* session);
QU_Result QU_freeMetadata(void* session);
char* QU_queryWarehouseMetadata(void* session, const char* key, int index);
void* QU_getProductRelease(void* session);

/* Products. */
void* QU_addProduct(void* session, const char* rigidName, const char* version, const char* baseVersion);
QU_Result QU_removeProduct(void* product);
void* QU_getSession(void* product);
char* QU_queryProductMetadata(void* product, const char* key, int index);
QU_Result QU_addFilter(void* product, int priority, int mode, const char* pattern);
QU_Result QU_addDistribution(void* product, const char* path, int flags, const char* first, const char* second);
QU_Result QU_protectDistributionFile(void* product, const char* path, const char* name);
QU_Result QU_getSynchroniseStatus(void* product);
QU_Result QU_getDistributionStatus(void* product, const char* path);

/* Runs. QU_synchronise brings the local repository up to date with the
   session's products: 0 committed, 6 cancelled, 10 a warehouse out of date,
   4 any other failure, or the code of the remote-metadata read.
   QU_synchroniseSupplements copies only the products' supplements. */
QU_Result QU_synchronise(void* session);
QU_Result QU_synchroniseSupplements(void* session);

/* QU_distribute decodes every product's synchronised package into its
   distributions (flags: 1 force, 2 decode every file, 4 hard-link from the
   repository, 8 with 4 verify the links): 0 done, 6 cancelled, 4 when a
   distribution failed (its message in the error details) or the repository
   could not be read. The read-back functions hold one distribution's file
   list in the session: QU_readDistributionFileData answers the number of
   records (-1, last error 4, on a failure); the keys are "Path", "MD5",
   "State", "Size", "Checksum" and "Changed". */
QU_Result QU_distribute(void* session, int flags);
int QU_readDistributionFileData(void* product, const char* path);
char* QU_queryDistributionFileData(void* session, int index, const char* key);
QU_Result QU_freeDistributionFileData(void* session);

/* Any thread. */
QU_Result QU_cancel(void* session);

#ifdef __cplusplus
}
#endif

#endif
