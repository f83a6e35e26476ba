#pragma once

// The engine adapter: the scan daemon's only way to the scanning engine.
// One engine object per context; the threat data are loaded once per
// process, by the first context initialised with the load flag, and shared
// by every later one. Results are the engine's, passed on unchanged.
//
// A context is used by one thread at a time (its session's scan thread);
// ic_qavi_abort may come from any thread: it only sets the notify object's
// abort flag, an atomic byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Qavi.h"
#include "platform/value/Value.h"
#include "scanserver/engine/QaviCallbacks.h"

// A plain record owned by whoever creates it, all fields zero when empty.
struct scanning_context {
  void* engine = nullptr;           // CIQavi4 engine object
  CIQaviStream2* stream = nullptr;  // reused by every descriptor sweep
  CIQaviNotify* notify = nullptr;   // carries the abort flag
  int32_t archive = 0;              // scan inside archives
  int32_t pua = 0;                  // detect potentially unwanted applications
  int32_t live = 0;                 // live protection (online look-ups)
  void* cleanupHelper = nullptr;    // QUARIX_IID_CLEANUP_HELPER, or none
  const char* fileName = nullptr;   // borrowed name of the file being swept
};

// Creates the context's engine object; with load 1 also loads the threat
// data and hands out the engine version dictionary (versionOut may be null).
// 0 on success, else the failing result, with the context left as it was
// (what was created is released: callers never destroy a failed context).
QAVI_RESULT ic_qavi_init(scanning_context* context, int load,
                         std::optional<platform::Dictionary>* versionOut);

// Writes an option unless it already holds the value (then 0 and no write).
QAVI_RESULT ic_qavi_setConfigValue(void* engine, const char* name, uint32_t type, const char* value);
// The standard option set.
QAVI_RESULT ic_qavi_setoptions(scanning_context* context);
// Every archive option of the loaded data, then "Hfs", "Dmg", "Xar"; false
// at the first failure other than "not supported".
bool ic_qavi_setArchiveScanning(scanning_context* context);
bool ic_qavi_setLiveProtection(scanning_context* context);
// The borrowed name of the next descriptor sweep's file.
void ic_qavi_setfilename(scanning_context* context, const char* name);

// Sweeps the file the context's stream object points at; results gets the
// sweep-results enumerator (the caller releases it).
QAVI_RESULT ic_qavi_sweepstream(scanning_context* context, void** results);
// Sweeps bytes that came from a URL.
QAVI_RESULT ic_qavi_sweepbuffer(scanning_context* context, const char* url, const uint8_t* bytes,
                                uint32_t length, void** results);
// Asks the sweep in progress on the context to stop (any thread).
void ic_qavi_abort(scanning_context* context);
// Ends the context's engine object and releases the host objects.
void ic_qavi_destroy(scanning_context* context);

// The data load of the first context (called by ic_qavi_init with load 1).
QAVI_RESULT ic_qavi_reset(scanning_context* context, std::optional<platform::Dictionary>* versionOut);
// The platform's seek with a 32-bit offset widened with its sign.
int64_t ic_qavi_lseek(int fd, int32_t offset, int whence);
// The archive option names the last data load found, newest first.
std::vector<std::string> ic_qavi_archives();

// What a sweep's results say of the threat (initially 0 and empty).
struct QaviThreatDetails {
  std::string name{};    // at most 126 characters
  int32_t multi = 0;     // not a single component
  int32_t fullScan = 0;  // a full scan is required
  int32_t threatClass = 0;
  int32_t subType = 0;   // class 4 only
  std::string longName{};  // class 4 only, at most 126 characters
  int32_t disinfect = 0;
};
// Reads every result of the enumerator into details; the last one sets the
// name, class, sub type, long name and disinfection indication. Answers the
// enumerator's last answer.
QAVI_RESULT ic_qavi_report(void* results, QaviThreatDetails* details);
// Takes the first accumulated threat's clean-up data ("CleanupXML",
// "CleanupModule", "CleanupFunction", "CleanupByteCode") and empties the
// accumulator. 0; all bits set when no dictionary out is given. The
// dictionary out stays empty when no data could be had.
QAVI_RESULT ic_qavi_getcleanupinfo(scanning_context* context, void* results,
                                   std::optional<platform::Dictionary>* cleanupOut);
