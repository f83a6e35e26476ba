/*
 * Sets up a scan engine object reached through COM-style function tables, writes its options and
 * runs sweeps of a stream or a memory buffer on it. ic_qavi_init fills a scanning_context, the
 * other context calls work on it, and ic_qavi_destroy releases what it holds. Options set here go
 * through ic_qavi_setConfigValue, which reads the current value first and skips a write that would
 * change nothing. Negative results are failures, but an option the engine answers with
 * QAVI_E_NOT_SUPPORTED does not by itself stop the set-up. Both sweeps clear the abort flag in the
 * context's notification object, which ic_qavi_abort sets.
 */
#include "scanserver/adapter/QaviAdapter.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"
#include "platform/settings/InstallSettings.h"
#include "scanserver/adapter/QaviCall.h"
#include "scanserver/adapter/QaviLibrary.h"
#include "scanserver/engine/EngineSettings.h"
#include "scanserver/qxl/QMEQAVIConfigQXL.h"

using scanserver::qaviHex;
using scanserver::qaviRelease;
using scanserver::qaviTable;

namespace {

const CIQavi4Vtbl& engineTable(void* engine) { return qaviTable<CIQavi4Vtbl>(engine); }

// Engine objects of one process get different monikers.
uint32_t nextMonikerNumber() {
  // Only distinct numbers matter, not their order against other memory, so relaxed counting is
  // enough. The first caller gets 1, and numbers repeat only after 2^32 engine objects.
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Releases everything the context holds and clears it; Terminate only for
// an engine object that was initialised.
void releaseContext(scanning_context* context, bool initialised) {
  // The engine is terminated and released before the notification object registered with it is let
  // go.
  if (context->engine) {
    if (initialised) engineTable(context->engine).Terminate(context->engine);
    qaviRelease(context->engine);
  }
  // The helper is a reference of its own, taken at initialisation.
  qaviRelease(context->cleanupHelper);
  if (context->stream) context->stream->lpVtbl->Release(context->stream);
  if (context->notify) context->notify->lpVtbl->Release(context->notify);
  // Cleared pointers keep a second destroy from releasing anything twice, and make the sweeps
  // answer QAVI_E_UNEXPECTED. The file name is only forgotten, as the context does not own it.
  context->engine = nullptr;
  context->stream = nullptr;
  context->notify = nullptr;
  context->cleanupHelper = nullptr;
  context->fileName = nullptr;
}

// Install setting "engine"/"LimitsExceededIsThreat".
bool limitsExceededIsThreat() {
  // An unset value counts as "0". The comparison ignores case, so "TRUE" and "Yes" turn the option
  // on, while "on" or "1 " with a space leaves it off.
  std::string value =
      platform::installSetting(scanserver::kEngineSettingsGroup, scanserver::kLimitsExceededIsThreatKey, "0");
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "1" || value == "true" || value == "yes";
}

// An option of the initialisation: failures other than "not supported" end it.
bool initOption(void* engine, const char* name, const char* value, const char* failureFormat,
                QAVI_RESULT* result) {
  const QAVI_RESULT r = ic_qavi_setConfigValue(engine, name, kQaviValueNumber, value);
  if (r >= 0) return true;
  QUARIX_LOG(platform::ASL_LEVEL_ERR, failureFormat, qaviHex(r));
  // *result stays untouched here; unlike standardOption, this helper writes it only for a failure
  // that ends the initialisation.
  if (r == QAVI_E_NOT_SUPPORTED) return true;
  *result = r;
  return false;
}

// A standard option: logged on failure; answers whether the sequence goes on
// (it stops at a failure other than "not supported").
bool standardOption(void* engine, const char* name, const char* value, const char* failureFormat,
                    QAVI_RESULT* result) {
  const QAVI_RESULT r = ic_qavi_setConfigValue(engine, name, kQaviValueNumber, value);
  *result = r;
  if (r >= 0) return true;
  QUARIX_LOG(platform::ASL_LEVEL_ERR, failureFormat, qaviHex(r));
  return r == QAVI_E_NOT_SUPPORTED;
}

}  // namespace

// Expects a context that holds nothing yet, since its pointers are overwritten without a release.
// On failure the context is left empty again and the negative code of the failed step comes back;
// once the engine exists, each exit on failure goes through releaseContext.
QAVI_RESULT ic_qavi_init(scanning_context* context, int load,
                         std::optional<platform::Dictionary>* versionOut) {
  if (!context) return QAVI_E_POINTER;
  if (versionOut) versionOut->reset();

  scanserver::QaviLibrary* library = scanserver::qaviLibrary();
  void* factory = nullptr;
  QAVI_RESULT r = library ? library->getClassObject(&QUARIX_CLASSID_QAVI, &IID_IClassFactory, &factory)
                          : QAVI_E_CLASSNOTAVAILABLE;
  if (r < 0 || !factory) {
    // A success code without an object is turned into a failure, so that the caller never gets
    // success with no engine behind it.
    if (r >= 0) r = QAVI_E_NOINTERFACE;
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to get class factory interface [0x%08lx]", qaviHex(r));
    return r;
  }
  void* engine = nullptr;
  r = qaviTable<QaviClassFactoryVtbl>(factory).CreateInstance(factory, nullptr, &QUARIX_IID_QAVI4, &engine);
  // The factory is needed for this one call only; releasing it before the check covers the success
  // and the failure path alike.
  qaviRelease(factory);
  if (r < 0 || !engine) {
    if (r >= 0) r = QAVI_E_NOINTERFACE;
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to get a CQAVI3 interface [0x%08lx]", qaviHex(r));
    return r;
  }
  // Stored before Initialise, so that releaseContext finds the engine on each failure from here
  // on.
  context->engine = engine;
  const CIQavi4Vtbl& e = engineTable(engine);

  char moniker[16];
  // Number 1 gives "Scan00000001": 12 characters and the terminator, which fit the 16 bytes.
  std::snprintf(moniker, sizeof moniker, "Scan%08x", nextMonikerNumber());
  if (r = e.Initialise(engine, moniker); r < 0) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to initialise QAVI [0x%08lx]", qaviHex(r));
    // False, because Terminate is only for an engine that was initialised; the fail helper below
    // passes true for the later steps.
    releaseContext(context, false);
    return r;
  }
  auto fail = [&](QAVI_RESULT result) {
    releaseContext(context, true);
    if (versionOut) versionOut->reset();
    return result;
  };

  // The context takes the object before it is registered, so a refused registration still releases
  // it through fail.
  context->notify = new_CIQaviNotify();
  if (r = e.RegisterNotification(engine, &QUARIX_IID_SWEEPNOTIFY3, context->notify, context); r < 0) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Could not register notification interface with QAVI. [0x%08lx]",
               qaviHex(r));
    return fail(r);
  }
  if (r = e.SetConfigDefaults(engine); r < 0) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Could not set configuaration defaults [0x%08lx]", qaviHex(r));
    return fail(r);
  }
  // The chain stops at the first option that fails with anything but "not supported", and r then
  // holds that option's code.
  if (!initOption(engine, "AllowPartialVirusData", "0", "Could not set configuaration [0x%08lx]", &r) ||
      !initOption(engine, "OpenMacRf", "0", "SetConfigValue: OpenMacRf 0x%08lx", &r) ||
      !initOption(engine, "ThreatAccumulation", "1", "SetConfigValue ThreatAccumulation: 0x%08lx", &r) ||
      !initOption(engine, "StorageReportAll", "1", "SetConfigValue StorageReportAll: 0x%08lx", &r))
    return fail(r);

  // The helper is optional: an engine without it costs a diagnostics line, and cleanupHelper stays
  // null.
  void* helper = nullptr;
  if (e.QueryInterface(engine, &QUARIX_IID_CLEANUP_HELPER, &helper) < 0 || !helper) {
    qaviRelease(helper);
    quarix_diagnostics("qavi", "Could not get the cleanup helper interface");
  } else {
    context->cleanupHelper = helper;
  }

  // Only this branch hands versionOut on; with another load value it stays empty, as reset at the
  // start.
  if (load == 1) {
    if (r = ic_qavi_reset(context, versionOut); r != 0) return fail(r);
  }
  QMEQAVIConfigQXL::configureQXL(engine);
  if (r = ic_qavi_setoptions(context); r != 0) return fail(r);

  context->fileName = nullptr;
  context->stream = new_CIQaviStream();
  if (!context->stream) return fail(QAVI_E_NO_STREAM);
  return QAVI_S_OK;
}

// A failed read does not stop the write; it only leaves the old value unknown. Example: asked for
// "1" while the engine holds "0", it writes and logs "was 0"; asked for "1" again, it answers
// QAVI_S_OK without a write.
QAVI_RESULT ic_qavi_setConfigValue(void* engine, const char* name, uint32_t type, const char* value) {
  const CIQavi4Vtbl& e = engineTable(engine);
  // Holds at most 3 characters: longer values never compare equal and are
  // always written.
  char current[4] = {};
  uint32_t length = 0;
  const QAVI_RESULT read = e.GetConfigValue(engine, name, type, sizeof current, current, &length);
  if (read < 0) {
    current[0] = '\0';
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "GetConfigValue %s failed", name);
    quarix_diagnostics("qavi scan config", "GetConfigValue(%s, %d, %s) failed: [0x%08lx]", name,
                       static_cast<int>(type), value, qaviHex(read));
  } else {
    // Ends the text even if the engine filled all four bytes; strcmp would otherwise read past the
    // buffer.
    current[sizeof current - 1] = '\0';
    if (std::strcmp(current, value) == 0) {
      quarix_diagnostics("qavi scan config", "SetConfigValue(%s, %d, %s) already set", name,
                         static_cast<int>(type), value);
      return QAVI_S_OK;
    }
  }
  const QAVI_RESULT r = e.SetConfigValue(engine, name, type, value);
  if (r < 0)
    quarix_diagnostics("qavi scan config", "SetConfigValue(%s, %d, %s) failed: [0x%08lx]", name,
                       static_cast<int>(type), value, qaviHex(r));
  else
    quarix_diagnostics("qavi scan config", "SetConfigValue(%s, %d, %s) success (was %s)", name,
                       static_cast<int>(type), value, current);
  return r;
}

// Reads the archive and live switches of the context, so they must be set before the call. A "not
// supported" answer is logged and passed over: if FullSweep gives one and the rest succeed, the
// result is still QAVI_S_OK.
QAVI_RESULT ic_qavi_setoptions(scanning_context* context) {
  void* engine = context->engine;
  QAVI_RESULT r = QAVI_S_OK;
  if (!standardOption(engine, "EnableAutoStop", "1", "SetConfigValue 'QuarixAutoStop' failed [0x%08lx]", &r))
    return r;
  if (!standardOption(engine, "FullSweep", "0", "SetConfigValue 'FullSweep' failed [0x%08lx]", &r)) return r;
  // The answer is dropped on purpose of the sequence: a failure is logged and NamespaceSupport
  // then overwrites r.
  standardOption(engine, "ApplicationControl", "0", "SetConfigValue 'AppControl' failed [0x%08lx]", &r);
  // The bool is not looked at, so a failure to switch live protection is logged inside and the
  // other options are still written.
  ic_qavi_setLiveProtection(context);
  if (!standardOption(engine, "NamespaceSupport", "3", "SetConfigValue 'NamespaceSupport' failed [0x%08lx]",
                      &r))
    return r;
  const QAVI_RESULT namespaceResult = r;
  // Written only when asked for: an engine without the option answers as before.
  if (QAVI_RESULT ignored = 0; limitsExceededIsThreat())
    standardOption(engine, kQaviOptionLimitsAreThreats, "1",
                   "SetConfigValue 'LimitsExceededIsThreat' failed [0x%08lx]", &ignored);
  if (!ic_qavi_setArchiveScanning(context)) return namespaceResult;

  QAVI_RESULT combined = 0;
  // All four are written even when an early one fails. A failure code has its top bit set, so the
  // combined value is negative as soon as one of them failed.
  for (const char* name : {"PEHandling", "DynamicDecompression", "Emulation", "HelpHandling"})
    combined |= ic_qavi_setConfigValue(engine, name, kQaviValueNumber, "1");
  if (combined < 0) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "SetConfigValue 'PEHandling,DynamicDecompression,DoEmulation' failed [0x%08lx]",
               qaviHex(combined));
    if (combined != QAVI_E_NOT_SUPPORTED) return combined;
  }
  return QAVI_S_OK;
}

// Gives every archive type the same value, the engine's list first and then the three fixed names.
// A type the engine does not support is skipped; another failure stops the loop, and the types
// before it keep their new value.
bool ic_qavi_setArchiveScanning(scanning_context* context) {
  const char* value = context->archive ? "1" : "0";
  std::vector<std::string> names = ic_qavi_archives();
  for (const char* fixed : {"Hfs", "Dmg", "Xar"}) names.emplace_back(fixed);
  for (const std::string& name : names) {
    const QAVI_RESULT r = ic_qavi_setConfigValue(context->engine, name.c_str(), kQaviValueNumber, value);
    if (r >= 0) continue;
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "SetConfigValue '%s' failed [0x%08lx]", name.c_str(), qaviHex(r));
    if (r != QAVI_E_NOT_SUPPORTED) return false;
  }
  return true;
}

// Here "not supported" also answers false, unlike for archives, so a caller can tell that the
// switch did not take effect.
bool ic_qavi_setLiveProtection(scanning_context* context) {
  const QAVI_RESULT r = ic_qavi_setConfigValue(context->engine, "QXLLiveProtection", kQaviValueNumber,
                                               context->live ? "1" : "0");
  if (r >= 0) return true;
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "SetConfigValue 'LiveProtection' failed [0x%08lx]", qaviHex(r));
  return false;
}

// Keeps the pointer, not a copy: the text must stay valid until the last sweep that uses it, or
// until another name is set.
void ic_qavi_setfilename(scanning_context* context, const char* name) {
  if (context) context->fileName = name;
}

QAVI_RESULT ic_qavi_sweepstream(scanning_context* context, void** results) {
  // Cleared before the checks, so a caller that gets an error finds null and not an old pointer.
  if (results) *results = nullptr;
  if (!context || !context->engine || !context->stream || !context->notify) return QAVI_E_UNEXPECTED;
  // A flag left at 1 by an earlier abort would still be set during this sweep. An abort therefore
  // has to come after the sweep has begun.
  context->notify->abortFlag.store(0, std::memory_order_relaxed);
  return engineTable(context->engine)
      .SweepStream(context->engine, context->fileName ? context->fileName : "", &QUARIX_IID_QAVISTREAM2,
                   context->stream, &QUARIX_IID_ENUM_SWEEPRESULTS2, results);
}

// Needs no stream, as the bytes are passed directly, and ignores the context's file name. The URL
// reaches the engine only as a property of the scan context; when that interface is missing, this
// is logged and the buffer is swept without the properties.
QAVI_RESULT ic_qavi_sweepbuffer(scanning_context* context, const char* url, const uint8_t* bytes,
                                uint32_t length, void** results) {
  if (results) *results = nullptr;
  if (!context || !context->engine || !context->notify) return QAVI_E_UNEXPECTED;
  const CIQavi4Vtbl& e = engineTable(context->engine);
  void* scanContext = nullptr;
  if (e.QueryInterface(context->engine, &QUARIX_IID_SCAN_CONTEXT, &scanContext) < 0 || !scanContext) {
    qaviRelease(scanContext);
    scanContext = nullptr;
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "web scan: could not get scan context");
  } else {
    // The properties of this sweep; none of their failures stops it.
    const QaviScanContextVtbl& s = qaviTable<QaviScanContextVtbl>(scanContext);
    if (s.SelectProperties(scanContext, &QUARIX_IID_QAVIPROPERTIES, nullptr) < 0)
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "web scan: could not get property interface");
    if (s.SetText(scanContext, "Genes/Extn/Url", url ? url : "") < 0)
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "web scan: could not set 'URL' property");
    if (s.SetNumber(scanContext, "Disinfect", 0) < 0)
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "web scan: could not set 'Disinfect' property");
    if (s.SetNumber(scanContext, "ReadOnly", 1) < 0)
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "web scan: could not set 'ReadOnly' property");
  }
  context->notify->abortFlag.store(0, std::memory_order_relaxed);
  const QAVI_RESULT r =
      e.SweepBuffer(context->engine, "", length, bytes, &QUARIX_IID_ENUM_SWEEPRESULTS2, results);
  // Held until the sweep has returned, then released on the one path out.
  qaviRelease(scanContext);
  return r;
}

// May be called from another thread than the sweep's, as the flag is atomic. The notify pointer
// itself is read without a lock, so the context must not be destroyed at the same time.
void ic_qavi_abort(scanning_context* context) {
  if (context && context->notify) context->notify->abortFlag.store(1, std::memory_order_relaxed);
}

void ic_qavi_destroy(scanning_context* context) {
  if (context) releaseContext(context, true);
}
