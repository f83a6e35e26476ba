// The threat-data load of the process's first engine context: the version
// dictionary, the listing of data files and the archive types they name.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <new>

#include "foundation/logger/Logger.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/Plist.h"
#include "platform/system/Calendar.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/adapter/QaviCall.h"
#include "scanserver/adapter/QaviLibrary.h"
#include "scanserver/adapter/QaviNames.h"
#include "scanserver/engine/QMEIDELister.h"

using scanserver::qaviHex;
using scanserver::QaviRef;
using scanserver::qaviTable;

namespace {

// The archive option names of the loaded data, newest first: written only
// by a data load, read by every context's archive setting.
struct ArchiveList {
  // Contexts are used on different threads, so a data load can run while another context reads the
  // names.
  platform::Mutex mutex;
  std::forward_list<std::string> names QX_GUARDED_BY(mutex);
};

// Built on first use, which the language makes safe between threads, and kept until the process
// ends.
ArchiveList& archives() {
  static ArchiveList list;
  return list;
}

void clearArchives() {
  ArchiveList& list = archives();
  platform::MutexLock lock(list.mutex);
  list.names.clear();
}

// Option names are at most 31 characters.
void addArchive(const char* name) {
  ArchiveList& list = archives();
  platform::MutexLock lock(list.mutex);
  // Stops at the terminator or after 31 characters, whichever comes first. Adding at the front
  // makes the list newest first; a name already there is added again.
  list.names.emplace_front(name, ::strnlen(name, 31));
}

std::string engineVersionText(uint32_t version, uint32_t extended) {
  const unsigned major = version >> 16, minor = version & 0xFFFF;
  const unsigned revision = extended >> 16, build = extended & 0xFFFF;
  char text[48];
  if (extended == 0 || extended == 0xFFFFFFFF)
    std::snprintf(text, sizeof text, "%d.%d", major, minor);
  else if (build == 0xFFFF)
    std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, revision);
  else
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", major, minor, revision, build);
  return text;
}

// The release day at midnight in the system time zone.
std::string releaseDateText(const QaviDate& date) {
  platform::LocalTimeParts parts;
  parts.year = date.year;
  parts.month = date.month;
  parts.day = date.day;
  int year = date.year, month = date.month, day = date.day;
  // Prints the day that comes back from the calendar; if no moment can be made of the date, the
  // engine's own fields are printed. March 7, 2024 gives "2024-03-07".
  if (auto moment = platform::makeLocalTime(parts)) {
    const platform::LocalTimeParts midnight = platform::localTime(*moment);
    year = midnight.year;
    month = midnight.month;
    day = midnight.day;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// What the listing does after one container: go on with the next data file, end the listing but
// complete the load, or fail the whole load.
enum class ArchiveScan { Next, StopListing, OutOfMemory };

// The archive types one type-3 data file names.
ArchiveScan readArchiveTypes(const std::string& path) {
  scanserver::QaviLibrary* library = scanserver::qaviLibrary();
  // The library takes directory and bare name apart: "/data/abc.vdb" becomes "/data/" and "abc".
  // The dot is looked for after the last slash, so a dot in a directory name does no harm.
  const size_t slash = path.rfind('/');
  const bool hasDirectory = slash != std::string::npos;
  const std::string directory = hasDirectory ? path.substr(0, slash + 1) : std::string();
  std::string baseName = hasDirectory ? path.substr(slash + 1) : path;
  if (const size_t dot = baseName.rfind('.'); dot != std::string::npos) baseName.resize(dot);

  QaviParcelOptions options{kQaviParcelOptionsTag, {0, 0, 0}, {".vdb", ".v"}};
  // The functions through which the container reaches its file. This and the options are declared
  // before the container, so they outlive it.
  const QaviFileAccess access{kQaviFileAccessTag, VENG_open,          VENG_read,
                              ic_qavi_lseek,      {nullptr, nullptr}, VENG_close};
  // Takes over whatever object is handed out, even with a failing result, so that it is released.
  // Success needs both a good result and an object; a missing library counts as failure, which
  // keeps the later use of library from meeting null.
  auto create = [&](QaviRef& out) {
    void* container = nullptr;
    const uint16_t r = library ? library->createParceler(&container, &IID_IParceler,
                                                         hasDirectory ? directory.c_str() : nullptr,
                                                         baseName.c_str(), &options, &access)
                               : QAVI_PARCEL_E_NOINTERFACE;
    out.reset(container);
    return r == QAVI_PARCEL_OK && container;
  };
  QaviRef container;
  if (!create(container)) {
    // Second attempt without the two extensions; the lambda holds options by reference and so sees
    // the change.
    options.extensions[0] = nullptr;
    options.extensions[1] = nullptr;
    if (!create(container)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: CreateParceler failed");
      return ArchiveScan::StopListing;
    }
  }
  void* listObject = nullptr;
  const uint16_t listed =
      library->createParcelArchList(&listObject, &IID_IParcArchList, container.get(), "archinfo");
  // Declared after the container, so the list is released before the container it was made from.
  QaviRef list(listObject);
  if (listed != QAVI_PARCEL_OK || !list) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: CreateParcelArchList failed");
    return ArchiveScan::Next;
  }
  const QaviParcArchListVtbl& l = qaviTable<QaviParcArchListVtbl>(list.get());
  uint16_t count = 0;
  if (l.GetArchiveTypeCount(list.get(), &count) != QAVI_PARCEL_OK) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: GetArchiveTypeCount failed");
    return ArchiveScan::Next;
  }
  // An entry that cannot be read is skipped. The loop is bounded by the count and not by the
  // answers, so repeated failures still end it.
  for (uint16_t i = 0; i < count; ++i) {
    void* itemObject = nullptr;
    const uint16_t next = l.GetNextArchiveType(list.get(), &IID_IParcArchInfo, &itemObject);
    QaviRef item(itemObject);
    if (next != QAVI_PARCEL_OK || !item) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: GetNextArchiveType failed");
      continue;
    }
    char name[32] = {};
    if (qaviTable<QaviParcArchInfoVtbl>(item.get()).GetOptionName(item.get(), name, sizeof name) !=
        QAVI_PARCEL_OK) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: GetOptionName failed");
      continue;
    }
    // The buffer holds 31 characters and a terminator, which is set here in case the name fills
    // it.
    name[sizeof name - 1] = '\0';
    try {
      addArchive(name);
    } catch (const std::bad_alloc&) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: malloc failed: %d", ENOMEM);
      return ArchiveScan::OutOfMemory;
    }
  }
  return ArchiveScan::Next;
}

// Tells every process which data files failed to load.
void postCorruptedData(const std::vector<std::string>& failed) {
  std::string joined;
  for (const std::string& name : failed) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  platform::Dictionary info{{"idelist", platform::Value(joined)}};
  // Without a readable product file a fixed version is sent; a file that lacks a text
  // "ProductVersion" leaves the version out altogether.
  if (auto product = platform::plist::read(platform::systemPath(scanserver::kProductInfoPath))) {
    const platform::Value* version = product->find("ProductVersion");
    if (version && version->isString()) info.set("version", *version);
  } else {
    info.set("version", platform::Value("9.1.0"));
  }
  platform::DistributedNotificationCenter::shared().post(std::string(scanserver::kCorruptedIDEEvent), {},
                                                         platform::Value(std::move(info)));
}

}  // namespace

std::vector<std::string> ic_qavi_archives() {
  ArchiveList& list = archives();
  platform::MutexLock lock(list.mutex);
  // Copied under the lock, so the caller can walk the names while a later load changes the list.
  return {list.names.begin(), list.names.end()};
}

int64_t ic_qavi_lseek(int fd, int32_t offset, int whence) {
  // An offset of -1 stays -1 and moves back one byte; widened without its sign it would become
  // 4294967295.
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

QAVI_RESULT ic_qavi_reset(scanning_context* context, std::optional<platform::Dictionary>* versionOut) {
  // Emptied first and filled only at the very end, so every failing return leaves it empty.
  if (versionOut) versionOut->reset();
  void* engine = context->engine;
  const CIQavi4Vtbl& e = qaviTable<CIQavi4Vtbl>(engine);

  // A warning (positive) result still counts as loaded.
  QAVI_RESULT r = e.LoadVirusData(engine);
  if (r < 0) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: LoadVirusData failed: 0x%08x",
               static_cast<unsigned>(r));
    return r;
  }
  uint32_t version = 0, extended = 0, threatCount = 0;
  char dataVersion[1024] = {};
  QaviDate releaseDate{};
  void* filesObject = nullptr;
  r = e.GetVirusEngineVersion(engine, &version, dataVersion, sizeof dataVersion, &releaseDate, &threatCount,
                              &extended, &QUARIX_IID_ENUM_IDEDETAILS, &filesObject);
  // Owned before the result is checked, so an enumerator handed out with a failure is released as
  // well.
  QaviRef files(filesObject);
  if (r < 0) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: GetVirusEngineVersion failed: 0x%08lx", qaviHex(r));
    return r;
  }
  dataVersion[sizeof dataVersion - 1] = '\0';

  // Cleared only once both engine calls have succeeded; a load that fails earlier leaves the
  // previous names in place.
  clearArchives();
  QMEIDELister lister;
  if (files) {
    const QaviEnumVtbl& list = qaviTable<QaviEnumVtbl>(files.get());
    list.Reset(files.get());
    for (;;) {
      void* itemObject = nullptr;
      uint32_t fetched = 0;
      // Files are fetched one at a time, and any answer but QAVI_S_OK ends the list. An item that
      // came with such an answer is still released.
      if (list.Next(files.get(), 1, &itemObject, &fetched) != QAVI_S_OK || !itemObject) {
        scanserver::qaviRelease(itemObject);
        break;
      }
      QaviRef item(itemObject);
      const QaviDataFileVtbl& file = qaviTable<QaviDataFileVtbl>(item.get());
      char name[1024] = {};
      uint32_t state = 0, type = 0;
      QaviDate date{};
      // A file that cannot answer all four questions is left out of the list, and so out of the
      // checksum and the failed files.
      if (file.GetName(item.get(), sizeof name, name, nullptr) < 0 || file.GetState(item.get(), &state) < 0 ||
          file.GetDate(item.get(), &date) < 0 || file.GetType(item.get(), &type) < 0) {
        QUARIX_LOG(platform::ASL_LEVEL_ERR, "ic_qavi_reset: GetName/State/Data/Type failed");
        continue;
      }
      name[sizeof name - 1] = '\0';
      // Listed before its archive types are read, so a container stays in the list even when they
      // cannot be had.
      lister.addIDE(name, state, type);
      item.reset();
      if (type != kQaviDataTypeContainer) continue;
      const ArchiveScan scan = readArchiveTypes(name);
      // The files listed so far are kept, and the load goes on to succeed with them.
      if (scan == ArchiveScan::StopListing) break;
      if (scan == ArchiveScan::OutOfMemory) return QAVI_E_OUTOFMEMORY;
    }
  }

  // Sent whether or not the caller asked for the version dictionary.
  if (const std::vector<std::string> failed = lister.getFailedIDEArray(); !failed.empty())
    postCorruptedData(failed);

  if (versionOut) {
    platform::Array ideList;
    for (const std::string& name : lister.getSortedIDEArray()) ideList.emplace_back(name);
    *versionOut = platform::Dictionary{
        {"IDEList", platform::Value(std::move(ideList))},
        {"EngineVersion", platform::Value(engineVersionText(version, extended))},
        {"DataVersion", platform::Value(std::string(dataVersion))},
        {"DataReleaseDate", platform::Value(releaseDateText(releaseDate))},
        {"ThreatCount", platform::Value(static_cast<int32_t>(threatCount))},
        {"IDEChecksum", platform::Value(lister.getChecksum())},
    };
  }
  return QAVI_S_OK;
}
