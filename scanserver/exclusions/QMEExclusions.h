#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Mutex.h"

// An ordered set of path patterns (the glob patterns of MatchPath.h) that
// on-access protection tests every held file against before scanning it.
// Patterns keep the order in which they were added, without duplicates, each
// shorter than 1024 bytes.
//
// `isFileExcluded` may run on any number of threads while another thread
// changes the set: the list is immutable and replaced whole on each change,
// so a reader works on the list it started with. Changes (add, remove,
// replace) are serialised among themselves.
class QMEExclusions {
 public:
  using List = std::vector<std::string>;

  QMEExclusions();
  // Adds each pattern in turn, as `addExclusion` does.
  explicit QMEExclusions(const List& exclusions);
  QMEExclusions(const QMEExclusions&) = delete;
  QMEExclusions& operator=(const QMEExclusions&) = delete;

  // True when some pattern covers the path, every path taken as a file (so a
  // folder pattern covers everything below its folder).
  bool isFileExcluded(std::string_view path) const;

  // Appends the pattern unless it is present already or too long (1024
  // bytes or more); each outcome is logged.
  void addExclusion(const std::string& pattern) QX_EXCLUDES(changeMutex_);
  // Removes the first equal pattern; nothing (and no line) when none is.
  void removeExclusion(const std::string& pattern) QX_EXCLUDES(changeMutex_);

  // A copy of the patterns in order.
  List exclusions() const { return *m_exclusions(); }
  // The current list itself; it never changes once taken.
  std::shared_ptr<const List> m_exclusions() const { return list_.load(); }
  // Replaces the list as it is (no checks, no lines).
  void setM_exclusions(List exclusions) QX_EXCLUDES(changeMutex_);

  // Longest pattern taken, in bytes.
  static constexpr std::size_t kMaxPatternLength = 1023;

 private:
  platform::Mutex changeMutex_;
  std::atomic<std::shared_ptr<const List>> list_;
};
