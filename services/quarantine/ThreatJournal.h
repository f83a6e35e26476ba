#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"
#include "platform/value/Value.h"

namespace quarantine {

// The quarantine service's threat records: an append-only journal, one JSON
// record a line, each appended with one write and synced before it counts
// as stored. A line cut short (the service killed while writing it) is no
// record: reading skips it, and the next open cuts it off so the next record
// starts on a line of its own. The file is readable by root and the admin
// group (0640), never by others.
//
// A journal that would pass its size is rotated before the next record: the
// live file becomes "<path>.1" (".1" becomes ".2" and so on, the oldest past
// the count kept is removed) and a new live file begins. Rotated files keep
// their whole records and are read with the live one.
//
// Any thread; appends are serialised.
class ThreatJournal {
 public:
  struct Rotation {
    std::uint64_t maxBytes = 8 << 20;  // the live file's size before it rotates
    unsigned keptFiles = 9;            // rotated files kept
  };
  // The journal's place below the layout's state folder.
  static std::string defaultPath();
  // The install settings "quarantine"/"JournalMaxBytes" and "JournalKeptFiles",
  // else the defaults above.
  static Rotation configuredRotation();

  explicit ThreatJournal(std::string path, Rotation rotation = configuredRotation());
  // Opens (making the folder and the file when missing); false when it cannot.
  bool open() QX_EXCLUDES(mutex_);
  // Appends the record with its time ("time") added; false when it was not
  // written and synced whole.
  bool append(platform::Dictionary record) QX_EXCLUDES(mutex_);

  // The whole records of a journal file, oldest first.
  static std::vector<platform::Dictionary> read(const std::string& path);
  // The whole records of the journal at `path` with its rotated files, oldest first.
  static std::vector<platform::Dictionary> readAll(const std::string& path);
  const std::string& path() const { return path_; }

 private:
  // Makes a new live file after the old one was rotated away (or was missing).
  platform::UniqueFd openLive() QX_REQUIRES(mutex_);
  bool rotateLocked() QX_REQUIRES(mutex_);

  const std::string path_;
  const Rotation rotation_;
  platform::Mutex mutex_;
  platform::UniqueFd fd_ QX_GUARDED_BY(mutex_);
};

// Record keys.
inline constexpr const char* kJournalTimeKey = "time";
inline constexpr const char* kJournalKindKey = "kind";
inline constexpr const char* kJournalThreatKey = "threat";
inline constexpr const char* kJournalFileKey = "file";
inline constexpr const char* kJournalLocationKey = "location";
inline constexpr const char* kJournalScanIdKey = "scanId";

}  // namespace quarantine
