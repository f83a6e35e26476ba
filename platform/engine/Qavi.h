#pragma once

// The contract between the scanning engine (a shared library loaded with
// dlopen) and the program that loads it. Both sides include this header and
// nothing else of each other.
//
// Objects follow the COM convention: an object is a pointer to a record whose
// first field points to a table of functions; every table begins with
// QueryInterface, AddRef and Release, and the first argument of every entry is
// the object itself. Entries are called by position, so the tables below list
// every position up to the last one used; an entry this engine does not offer
// answers QAVI_E_NOTIMPL. Results are 32-bit, negative for a failure, except
// for the archive containers (16-bit, 0 for success).
//
// The engine binds by name, when its class object is first asked for, to the
// VENG_, MACV_ and TCHAR_ functions that the host program exports (declared at
// the end of this header); without them it offers no class object. It reads
// its threat data only through them.

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {

typedef int32_t QAVI_RESULT;

// A 16-byte interface or class identifier, compared by value.
struct QaviGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// A calendar date as the engine reports it; the engine fills year, month, day
// and day of week (0 = Sunday), the rest 0.
struct QaviDate {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

}  // extern "C"

inline bool operator==(const QaviGuid& a, const QaviGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------
// Identifiers. The two of the COM convention have their usual values; the
// others are this engine's own.
inline constexpr QaviGuid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr QaviGuid IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline constexpr QaviGuid QUARIX_CLASSID_QAVI = {
    0x5158A001, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x20, 0x01}};
inline constexpr QaviGuid QUARIX_IID_QAVI4 = {
    0x5158A004, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x20, 0x04}};
inline constexpr QaviGuid QUARIX_IID_SWEEPNOTIFY3 = {
    0x5158A103, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x21, 0x03}};
inline constexpr QaviGuid QUARIX_IID_QAVISTREAM2 = {
    0x5158A202, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x22, 0x02}};
inline constexpr QaviGuid QUARIX_IID_ENUM_SWEEPRESULTS2 = {
    0x5158A302, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x23, 0x02}};
inline constexpr QaviGuid QUARIX_IID_SWEEPRESULTS = {
    0x5158A311, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x23, 0x11}};
inline constexpr QaviGuid QUARIX_IID_SWEEPERROR = {
    0x5158A321, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x23, 0x21}};
inline constexpr QaviGuid QUARIX_IID_ENUM_IDEDETAILS = {
    0x5158A401, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x24, 0x01}};
inline constexpr QaviGuid QUARIX_IID_IDEDETAILS = {
    0x5158A411, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x24, 0x11}};
inline constexpr QaviGuid QUARIX_IID_CLEANUP_HELPER = {
    0x5158A501, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x25, 0x01}};
inline constexpr QaviGuid QUARIX_IID_ENUM_QAVITHREAT = {
    0x5158A601, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x26, 0x01}};
inline constexpr QaviGuid QUARIX_IID_QAVITHREAT = {
    0x5158A611, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x26, 0x11}};
inline constexpr QaviGuid QUARIX_IID_IDENTITY_EXT = {
    0x5158A701, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x27, 0x01}};
inline constexpr QaviGuid QUARIX_IID_QAVIPROPERTIES = {
    0x5158A801, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x28, 0x01}};
inline constexpr QaviGuid QUARIX_IID_SCAN_CONTEXT = {
    0x5158A901, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x29, 0x01}};
// The archive containers of the threat data (type-3 files).
inline constexpr QaviGuid IID_IParceler = {
    0x5158AA01, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x2A, 0x01}};
inline constexpr QaviGuid IID_IParcArchList = {
    0x5158AA02, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x2A, 0x02}};
inline constexpr QaviGuid IID_IParcArchInfo = {
    0x5158AA03, 0x3C1E, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0F, 0x4A, 0x11, 0x2A, 0x03}};

// ---------------------------------------------------------------------------
// Results.
inline constexpr QAVI_RESULT QAVI_S_OK = 0;
inline constexpr QAVI_RESULT QAVI_S_FALSE = 1;  // an enumerator gave fewer items than asked

// The COM convention's failures.
inline constexpr QAVI_RESULT QAVI_E_NOTIMPL = static_cast<QAVI_RESULT>(0x80004001);
inline constexpr QAVI_RESULT QAVI_E_NOINTERFACE = static_cast<QAVI_RESULT>(0x80004002);
inline constexpr QAVI_RESULT QAVI_E_POINTER = static_cast<QAVI_RESULT>(0x80004003);
inline constexpr QAVI_RESULT QAVI_E_FAIL = static_cast<QAVI_RESULT>(0x80004005);
inline constexpr QAVI_RESULT QAVI_E_UNEXPECTED = static_cast<QAVI_RESULT>(0x8000FFFF);
inline constexpr QAVI_RESULT QAVI_E_OUTOFMEMORY = static_cast<QAVI_RESULT>(0x8007000E);
inline constexpr QAVI_RESULT QAVI_E_INVALIDARG = static_cast<QAVI_RESULT>(0x80070057);
inline constexpr QAVI_RESULT QAVI_E_BUFFER_TOO_SMALL = static_cast<QAVI_RESULT>(0x8007007A);
inline constexpr QAVI_RESULT QAVI_E_NOAGGREGATION = static_cast<QAVI_RESULT>(0x80040110);
inline constexpr QAVI_RESULT QAVI_E_CLASSNOTAVAILABLE = static_cast<QAVI_RESULT>(0x80040111);

// Sweeps.
inline constexpr QAVI_RESULT QAVI_S_THREAT_FOUND = 0x00040203;
// Not supported: an option the engine does not know; for a sweep, a file
// format (or archive member method) it cannot read.
inline constexpr QAVI_RESULT QAVI_E_NOT_SUPPORTED = static_cast<QAVI_RESULT>(0x8004020F);
inline constexpr QAVI_RESULT QAVI_E_ENCRYPTED = static_cast<QAVI_RESULT>(0x80040212);
inline constexpr QAVI_RESULT QAVI_E_CORRUPT = static_cast<QAVI_RESULT>(0x8004021A);
inline constexpr QAVI_RESULT QAVI_E_ABORTED = static_cast<QAVI_RESULT>(0x80040231);
// An archive limit was reached: what lay past it was not opened (its bytes
// were still searched as they are). One result per limit; nothing found
// otherwise. With "LimitsExceededIsThreat" "1" the sweep instead finds the
// threat "Quarix-Limits-Exceeded.<limit name>" (class 1).
inline constexpr QAVI_RESULT QAVI_E_LIMIT_DEPTH = static_cast<QAVI_RESULT>(0x80040240);
inline constexpr QAVI_RESULT QAVI_E_LIMIT_MEMBERS = static_cast<QAVI_RESULT>(0x80040241);
inline constexpr QAVI_RESULT QAVI_E_LIMIT_BYTES = static_cast<QAVI_RESULT>(0x80040242);
inline constexpr QAVI_RESULT QAVI_E_LIMIT_RATIO = static_cast<QAVI_RESULT>(0x80040243);
// The limit a result names ("depth", "members", "bytes", "ratio"), or null.
inline const char* qaviLimitName(QAVI_RESULT result) {
  switch (result) {
    case QAVI_E_LIMIT_DEPTH:
      return "depth";
    case QAVI_E_LIMIT_MEMBERS:
      return "members";
    case QAVI_E_LIMIT_BYTES:
      return "bytes";
    case QAVI_E_LIMIT_RATIO:
      return "ratio";
    default:
      return nullptr;
  }
}
inline constexpr const char* kQaviLimitThreatPrefix = "Quarix-Limits-Exceeded.";
// Nothing found, but the threat data are past their expiry date (low 12 bits 542).
inline constexpr QAVI_RESULT QAVI_E_DATA_OUTDATED = static_cast<QAVI_RESULT>(0x8004021E);

// Threat data.
inline constexpr QAVI_RESULT QAVI_E_MAIN_DATA_MISSING = static_cast<QAVI_RESULT>(0x80040220);
inline constexpr QAVI_RESULT QAVI_E_DATA_FILE_MISSING = static_cast<QAVI_RESULT>(0x8004022D);
inline constexpr QAVI_RESULT QAVI_E_DATA_CORRUPT = static_cast<QAVI_RESULT>(0x8004022F);
// A sweep or version question before any threat data were loaded in the process.
inline constexpr QAVI_RESULT QAVI_E_NO_DATA = static_cast<QAVI_RESULT>(0x80040225);
// LoadVirusData: loaded, but past the manifest's expiry date (low 12 bits 542).
inline constexpr QAVI_RESULT QAVI_S_DATA_OUTDATED = 0x0004021E;
// SetConfigValue of a DNS server option whose value is not an address: kept
// out, the other options unaffected.
inline constexpr QAVI_RESULT QAVI_S_VALUE_IGNORED = 0x00040224;

// Stream (host) failures.
inline constexpr QAVI_RESULT QAVI_E_STREAM_READ = static_cast<QAVI_RESULT>(0x80040229);
inline constexpr QAVI_RESULT QAVI_E_STREAM_WRITE = static_cast<QAVI_RESULT>(0x8004022A);
inline constexpr QAVI_RESULT QAVI_E_STREAM_SEEK = static_cast<QAVI_RESULT>(0x8004022B);
inline constexpr QAVI_RESULT QAVI_E_STREAM_TRUNCATE = static_cast<QAVI_RESULT>(0x80040233);
// The host could not make its stream object.
inline constexpr QAVI_RESULT QAVI_E_NO_STREAM = static_cast<QAVI_RESULT>(0x80040200);

// Answers of the notify callbacks (host).
inline constexpr QAVI_RESULT QAVI_NOTIFY_CONTINUE = 0x00040217;
inline constexpr QAVI_RESULT QAVI_NOTIFY_CONTINUE_THREAT = 0x00040218;
inline constexpr QAVI_RESULT QAVI_NOTIFY_STOP = 0x00040219;

// Container results (16-bit).
inline constexpr uint16_t QAVI_PARCEL_OK = 0;
inline constexpr uint16_t QAVI_PARCEL_E_NOTFOUND = 2;
inline constexpr uint16_t QAVI_PARCEL_E_INVALID = 22;
inline constexpr uint16_t QAVI_PARCEL_E_NOINTERFACE = 38;
inline constexpr uint16_t QAVI_PARCEL_E_NOMEMORY = 12;

// ---------------------------------------------------------------------------
// Options (SetConfigValue / GetConfigValue). Value types: 3 = number (still
// passed as decimal text), 10 = text. Every name below is known; any other
// answers QAVI_E_NOT_SUPPORTED. A number option takes only decimal text
// (else QAVI_E_INVALIDARG). GetConfigValue copies the value and its
// terminator into the buffer, or answers QAVI_E_BUFFER_TOO_SMALL with the
// needed length (without terminator) in the out length.
//
// Options that act: "PuaDetection" ("1": report potentially unwanted
// applications, class 4; default "0"), "FullSweep" ("1": sweep to the end and
// report every threat; "0", the default: end at the first), "ThreatAccumulation"
// ("1": keep detections until ClearThreatAccumulator), "AllowPartialVirusData"
// ("1": a missing or damaged data file other than the main one is reported as
// failed instead of failing the load; default "0"), "EnableAutoStop" ("1":
// apply the limits below inside archives), the archive switches (the option
// names the type-3 data list, such as "Zip", "GZip", "Tar"; "0" sweeps the
// container as plain bytes; default "1") and the limits of ours:
inline constexpr const char* kQaviOptionMaxExpansionRatio = "AutoStopMaxRatio";  // default "250"
inline constexpr const char* kQaviOptionMaxExpandedBytes = "AutoStopMaxBytes";   // default 512 MiB
inline constexpr const char* kQaviOptionMaxMembers = "AutoStopMaxMembers";       // default "10000"
inline constexpr const char* kQaviOptionMaxDepth = "AutoStopMaxDepth";           // default "8"
// "LimitsExceededIsThreat" ("1": a limit reached is a threat; default "0").
inline constexpr const char* kQaviOptionLimitsAreThreats = "LimitsExceededIsThreat";
// Every file and every member is also searched as plain bytes, whatever
// container it is: damage or a limit never hides what lies in the bytes.
// The ratio counts once more than 1 MiB were expanded (expanded bytes per
// byte of the swept file); only members that expand (deflated zip members)
// count against the member limit. Passing a limit (with auto-stop) ends all
// expanding and answers the limit's result unless a threat is found. Content
// nested deeper than the depth limit (with or without auto-stop) is searched
// as plain bytes only and answers QAVI_E_LIMIT_DEPTH. A damaged tar header
// ends that tar's reading. Inside archives a member that is encrypted
// (QAVI_E_ENCRYPTED), damaged (QAVI_E_CORRUPT: bad header, CRC mismatch,
// truncation) or of a method the engine cannot read (QAVI_E_NOT_SUPPORTED) is
// reported to OnErrorFound and is the sweep's result unless a threat is found.
// Every other known option is kept and read back but changes nothing here.
inline constexpr uint32_t kQaviValueNumber = 3;
inline constexpr uint32_t kQaviValueText = 10;

// Threat classes of this engine's data.
inline constexpr int32_t kQaviClassThreat = 1;
inline constexpr int32_t kQaviClassPua = 4;

// Data-file types and states reported by the data-file enumerator.
inline constexpr uint32_t kQaviDataTypeSignatures = 0;
inline constexpr uint32_t kQaviDataTypeContainer = 3;
inline constexpr uint32_t kQaviDataStateCurrent = 0;
inline constexpr uint32_t kQaviDataStateFailed = 1;
inline constexpr uint32_t kQaviDataStateOld = 2;  // loaded, older than 90 days
inline constexpr uint32_t kQaviDataStateIncompatible = 3;

// A stream sweep reads in blocks of this size and asks OkToContinue between them.
inline constexpr uint32_t kQaviSweepBlockSize = 1u << 20;

// Clean-up helper items. Only a disinfectable marker in the file itself (not
// inside an archive, not from a "ReadOnly" sweep) has clean-up data: its bytes
// are to be cut out of the file.
//   1 "CleanupXML"      <cleanup version="1"><threat name="N"/><file path="P"/><remove offset="O"
//                       length="L"/></cleanup>; P is the name the host gave the sweep (the file's
//                       path), the element left out when it gave none; attribute values escaped
//   2 "CleanupModule"   "quarix-marker"
//   3 "CleanupFunction" "remove-range"
//   4 "CleanupByteCode" 12 bytes: offset (u64) and length (u32), little-endian
// Items 1 to 3 are texts counted with their terminator; any other threat
// answers size 0 for every item.
inline constexpr uint32_t kQaviCleanupXml = 1;
inline constexpr uint32_t kQaviCleanupModule = 2;
inline constexpr uint32_t kQaviCleanupFunction = 3;
inline constexpr uint32_t kQaviCleanupByteCode = 4;

extern "C" {

// ---------------------------------------------------------------------------
// Tables. `self` is the object; "out" arguments may be null where said.
typedef QAVI_RESULT (*QaviQueryInterfaceFn)(void* self, const QaviGuid* iid, void** out);
typedef uint32_t (*QaviAddRefFn)(void* self);
typedef uint32_t (*QaviReleaseFn)(void* self);
typedef QAVI_RESULT (*QaviReservedFn)(void* self);  // answers QAVI_E_NOTIMPL

#define QAVI_UNKNOWN_ENTRIES           \
  QaviQueryInterfaceFn QueryInterface; \
  QaviAddRefFn AddRef;                 \
  QaviReleaseFn Release

// Any object: its table begins with the three entries.
struct QaviUnknownVtbl {
  QAVI_UNKNOWN_ENTRIES;
};
struct QaviUnknown {
  const QaviUnknownVtbl* lpVtbl;
};

// Class factory (IID_IClassFactory), from DllGetClassObject.
struct QaviClassFactoryVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT(*CreateInstance)
  (void* self, void* outer, const QaviGuid* iid, void** out);  // 3; outer must be null
  QAVI_RESULT (*LockServer)(void* self, int32_t lock);         // 4
};

// Engine object (QUARIX_IID_QAVI4). One thread at a time per object; objects
// of one process share the threat data loaded by the first LoadVirusData.
// QueryInterface also gives QUARIX_IID_CLEANUP_HELPER and QUARIX_IID_SCAN_CONTEXT.
struct CIQavi4Vtbl {
  QAVI_UNKNOWN_ENTRIES;
  QaviReservedFn reserved3;
  QAVI_RESULT (*Initialise)(void* self, const char* moniker);  // 4; before everything below
  // 5: iid QUARIX_IID_SWEEPNOTIFY3; the notify object (AddRef'd) gets `context`
  // as the first argument of every callback.
  QAVI_RESULT (*RegisterNotification)(void* self, const QaviGuid* iid, void* notify, void* context);
  // 6: engine version word (major << 16 | minor), data version text (at most
  // size - 1 bytes), release date, threat count, extended version word
  // (revision << 16 | build), QUARIX_IID_ENUM_IDEDETAILS and the data-file
  // enumerator (the caller releases it). Any out may be null.
  QAVI_RESULT(*GetVirusEngineVersion)
  (void* self, uint32_t* version, char* dataVersion, uint32_t dataVersionSize, QaviDate* releaseDate,
   uint32_t* threatCount, uint32_t* extendedVersion, const QaviGuid* iidEnum, void** dataFiles);
  QAVI_RESULT (*Terminate)(void* self);          // 7; drops the notify object
  QAVI_RESULT (*SetConfigDefaults)(void* self);  // 8
  QaviReservedFn reserved9;
  QaviReservedFn reserved10;
  QaviReservedFn reserved11;
  QAVI_RESULT (*SetConfigValue)(void* self, const char* name, uint32_t type, const char* value);  // 12
  QAVI_RESULT(*GetConfigValue)
  (void* self, const char* name, uint32_t type, uint32_t bufferSize, char* buffer,
   uint32_t* length);  // 13
  QaviReservedFn reserved14;
  QaviReservedFn reserved15;
  QaviReservedFn reserved16;
  QaviReservedFn reserved17;
  QaviReservedFn reserved18;
  QaviReservedFn reserved19;
  QaviReservedFn reserved20;
  QaviReservedFn reserved21;
  // 22: sweeps the bytes; results get a QUARIX_IID_ENUM_SWEEPRESULTS2 enumerator.
  QAVI_RESULT(*SweepBuffer)
  (void* self, const char* name, uint32_t length, const uint8_t* bytes, const QaviGuid* iidResults,
   void** results);
  QaviReservedFn reserved23;
  // 24: sweeps the stream from its start (QUARIX_IID_QAVISTREAM2), reading
  // blocks of kQaviSweepBlockSize: OnFileFound first, OkToContinue between
  // blocks (stop: QAVI_E_ABORTED), OnVirusFound per threat.
  QAVI_RESULT(*SweepStream)
  (void* self, const char* name, const QaviGuid* iidStream, void* stream, const QaviGuid* iidResults,
   void** results);
  QaviReservedFn reserved25;
  QaviReservedFn reserved26;
  QaviReservedFn reserved27;
  // 28: loads the threat data of systemPath("/Library/Quarix Anti-Virus/VDL/")
  // once per process; later calls answer the first successful load's result.
  QAVI_RESULT (*LoadVirusData)(void* self);
  QaviReservedFn reserved29;
  QAVI_RESULT(*GetAccumulatedThreats)
  (void* self, const QaviGuid* iid, void** threats);  // 30; QUARIX_IID_ENUM_QAVITHREAT
  QAVI_RESULT (*ClearThreatAccumulator)(void* self);  // 31
};

// Every enumerator of the engine (sweep results, data files, threats).
// Next answers QAVI_S_OK when it gave `count` items, QAVI_S_FALSE when fewer.
struct QaviEnumVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*Next)(void* self, uint32_t count, void** items, uint32_t* fetched);  // 3
  QAVI_RESULT (*Skip)(void* self, uint32_t count);                                   // 4
  QAVI_RESULT (*Reset)(void* self);                                                  // 5
  QAVI_RESULT (*Clone)(void* self, void** out);                                      // 6
};

// One sweep result (QUARIX_IID_SWEEPRESULTS): one threat found.
struct QaviSweepResultVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*GetDisinfectable)(void* self, int32_t* out);                                // 3
  QAVI_RESULT (*GetThreatClass)(void* self, int32_t* out);                                  // 4
  QAVI_RESULT (*GetThreatName)(void* self, uint32_t size, char* buffer, uint32_t* length);  // 5
  // 6: where inside the file: "" at top level, else the member path inside
  // archives, levels joined by "/" (a gzip's content is named "gzip"), such as
  // "gzip/p.zip/t.tar/m"; 7: offset of the marker within that member.
  QAVI_RESULT (*GetLocation)(void* self, uint32_t size, char* buffer, uint32_t* length);
  QAVI_RESULT (*GetOffset)(void* self, uint64_t* out);
  QaviReservedFn reserved8;
  QaviReservedFn reserved9;
  QAVI_RESULT (*IsFullSweepRequired)(void* self, int32_t* out);  // 10
  QAVI_RESULT (*IsSingleComponent)(void* self, int32_t* out);    // 11
  QaviReservedFn reserved12;
  QAVI_RESULT (*QueryExtension)(void* self, const QaviGuid* iid, void** out);  // 13; QUARIX_IID_IDENTITY_EXT
};

// Identity extension of a sweep result (class 4 only).
struct QaviIdentityVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QaviReservedFn reserved3;
  QaviReservedFn reserved4;
  QaviReservedFn reserved5;
  QaviReservedFn reserved6;
  // 7: size 0 and no buffer ask for the length (without terminator).
  QAVI_RESULT (*GetLongName)(void* self, uint32_t size, char* buffer, uint32_t* length);
  QaviReservedFn reserved8;
  QAVI_RESULT (*GetSubType)(void* self, int32_t* out);  // 9
};

// A sweep error (QUARIX_IID_SWEEPERROR), given to OnErrorFound.
struct QaviSweepErrorVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*GetErrorCode)(void* self, QAVI_RESULT* out);                              // 3
  QAVI_RESULT (*GetLocation)(void* self, uint32_t size, char* buffer, uint32_t* length);  // 4
};

// One data file (QUARIX_IID_IDEDETAILS). The name is the file's full path.
struct QaviDataFileVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*GetName)(void* self, uint32_t size, char* buffer, uint32_t* length);  // 3
  QAVI_RESULT (*GetType)(void* self, uint32_t* out);                                  // 4
  QAVI_RESULT (*GetState)(void* self, uint32_t* out);                                 // 5
  QAVI_RESULT (*GetDate)(void* self, QaviDate* out);                                  // 6
};

// An accumulated threat (QUARIX_IID_QAVITHREAT).
struct QaviThreatVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*GetName)(void* self, uint32_t size, char* buffer, uint32_t* length);      // 3
  QAVI_RESULT (*GetThreatClass)(void* self, int32_t* out);                                // 4
  QAVI_RESULT (*GetLocation)(void* self, uint32_t size, char* buffer, uint32_t* length);  // 5
};

// Clean-up helper (QUARIX_IID_CLEANUP_HELPER), from the engine object.
struct QaviCleanupHelperVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*SelectThreat)(void* self, const QaviGuid* iid, void* threat);  // 3; QUARIX_IID_QAVITHREAT
  // 4: item kQaviCleanup*; with no buffer (or one too small) the size alone.
  QAVI_RESULT (*GetItem)(void* self, uint32_t item, void* buffer, uint32_t bufferSize, uint32_t* size);
};

// Scan context (QUARIX_IID_SCAN_CONTEXT), from the engine object: properties
// of the next SweepBuffer of that engine object.
struct QaviScanContextVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT(*SelectProperties)
  (void* self, const QaviGuid* iid, void** out);  // 3; QUARIX_IID_QAVIPROPERTIES, out may be null
  QaviReservedFn reserved4;
  QAVI_RESULT (*SetNumber)(void* self, const char* name, uint32_t value);   // 5; "Disinfect", "ReadOnly"
  QAVI_RESULT (*SetText)(void* self, const char* name, const char* value);  // 6; "Genes/Extn/Url"
};

// Host objects the engine calls --------------------------------------------

// Notify object (QUARIX_IID_SWEEPNOTIFY3). `context` is the one registered.
struct CIQaviNotifyVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*OnFileFound)(void* self, void* context, const char* name);  // 3
  QAVI_RESULT(*OnVirusFound)
  (void* self, void* context, const QaviGuid* iid, void* result);  // 4; QUARIX_IID_SWEEPRESULTS
  QAVI_RESULT(*OnErrorFound)
  (void* self, void* context, const QaviGuid* iid, void* error);  // 5; QUARIX_IID_SWEEPERROR
  QAVI_RESULT(*OkToContinue)
  (void* self, void* context, uint64_t done, uint64_t total, const char* name);         // 6
  QAVI_RESULT (*OnClassification)(void* self, void* context, uint32_t classification);  // 7
  QAVI_RESULT (*OnStreamFound)(void* self, void* context, const char* name);            // 8
  void* empty9;
  void* empty10;
};

// Stream object (QUARIX_IID_QAVISTREAM2): the file being swept.
struct CIQaviStream2Vtbl {
  QAVI_UNKNOWN_ENTRIES;
  QAVI_RESULT (*ReadStream)(void* self, void* buffer, uint32_t size, uint32_t* count);         // 3
  QAVI_RESULT (*WriteStream)(void* self, const void* buffer, uint32_t size, uint32_t* count);  // 4
  // 5: offset (64-bit, two's complement, as low and high halves) from origin
  // 0 (start), 1 (current position) or 2 (end).
  QAVI_RESULT(*SeekStream)
  (void* self, uint32_t offsetLow, uint32_t offsetHigh, uint32_t origin, uint32_t* newLow, uint32_t* newHigh);
  QAVI_RESULT (*GetLength)(void* self, uint32_t* low, uint32_t* high);  // 6
  QAVI_RESULT (*Truncate)(void* self, uint32_t low, uint32_t high);     // 7
};

// Archive containers ---------------------------------------------------------

struct QaviParcelOptions {
  uint32_t tag;  // kQaviParcelOptionsTag
  uint32_t reserved[3];
  const char* extensions[2];  // tried in turn after the base name; null entries are skipped
};
inline constexpr uint32_t kQaviParcelOptionsTag = 0x50540002;

struct QaviFileAccess {
  uint32_t tag;  // kQaviFileAccessTag
  int (*open)(const char* path, int flags, ...);
  int (*read)(int fd, void* buffer, int32_t length);
  int64_t (*seek)(int fd, int32_t offset, int whence);
  void* empty[2];
  int (*close)(int fd);
};
inline constexpr uint32_t kQaviFileAccessTag = 0x464C0001;

// A container (IID_IParceler) and its archive-type list (IID_IParcArchList).
struct QaviParcelVtbl {
  QAVI_UNKNOWN_ENTRIES;
};
struct QaviParcArchListVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QaviReservedFn reserved3;
  QaviReservedFn reserved4;
  uint16_t (*GetArchiveTypeCount)(void* self, uint16_t* count);                  // 5
  uint16_t (*GetNextArchiveType)(void* self, const QaviGuid* iid, void** item);  // 6; IID_IParcArchInfo
};
struct QaviParcArchInfoVtbl {
  QAVI_UNKNOWN_ENTRIES;
  QaviReservedFn reserved3;
  uint16_t (*GetOptionName)(void* self, char* buffer, uint32_t size);  // 4; at most size - 1 characters
};

// Exports of the engine library ---------------------------------------------
QAVI_RESULT DllGetClassObject(const QaviGuid* classId, const QaviGuid* iid, void** out);
// The container of `directory` + `baseName` + one of the option record's
// extensions (or none), read through `access`; section lists come from it.
uint16_t CreateParceler(void** container, const QaviGuid* iid, const char* directory, const char* baseName,
                        const QaviParcelOptions* options, const QaviFileAccess* access);
uint16_t CreateParcelArchList(void** list, const QaviGuid* iid, void* container, const char* section);
typedef QAVI_RESULT (*DllGetClassObjectFn)(const QaviGuid*, const QaviGuid*, void**);
typedef uint16_t (*CreateParcelerFn)(void**, const QaviGuid*, const char*, const char*,
                                     const QaviParcelOptions*, const QaviFileAccess*);
typedef uint16_t (*CreateParcelArchListFn)(void**, const QaviGuid*, void*, const char*);

// Exports of the host program (the engine platform shim) --------------------
// Texts are NUL-terminated bytes. The engine looks these up by name.
char* TCHAR_makeTCHAR(const char* text);
char* copyTstringMaxBytes(char* destination, const char* text, int32_t max);
int QUARIX_tolower(int c);
int QUARIX_toupper(int c);
int VENG_stat(const char* path, struct stat* status);
int VENGi_stat(const char* path, struct stat* status);
int VENG_lstat(const char* path, struct stat* status);
int VENGi_lstat(const char* path, struct stat* status);
int VENG_fstat(int fd, struct stat* status);
int VENGi_fstat(int fd, struct stat* status);
FILE* VENG_fopen(const char* path, const char* mode);
int VENG_open(const char* path, int flags, ...);
int32_t VENG_lseek(int fd, int32_t offset, int whence);
int64_t VENGi_lseek(int fd, int32_t offset, int whence);
int32_t VENG_tell(int fd);
int64_t VENGi_tell(int fd);
int VENG_read(int fd, void* buffer, int32_t length);
int VENG_write(int fd, const void* buffer, int32_t length);
int VENG_close(int fd);
int VENG_remove(const char* path);
int32_t VENG_filelength(int fd);
int32_t VENGi_filelength(int fd);
struct dirent* VENG_readdir(DIR* directory);
struct dirent* VENGi_readdir(DIR* directory);
int VENG_stricmp(const char* a, const char* b);
char* VENG_strlwr(char* text);
size_t VENG_strnlen(const char* text, size_t max);
int VENG_PreDisinfect(const char* path, void** state);
int VENG_PostDisinfect(const char* path, void* state);
int IsMajorVersionMatch(void);
int IsMinorVersionMatch(void);
int IsProcessorArcMatch(void);
int IsLanguageMatch(void);
int VENG_MachineCaps(void);
int PythonCleanup(void* a1, void* a2, void* a3, uint64_t a4, void* a5, void* a6);
int MACV_openRF(const char* path, int flags);
int MACV_isMacFile(const char* path);
int isExtendedAttributeDangerousFileSystem(const char* path);

// The script-execution helper's entry, looked up by PythonCleanup.
typedef int (*PerformPythonCleanupFn)(void* a1, void* a2, void* a3, uint64_t a4, void* a5, void* a6);

}  // extern "C"
