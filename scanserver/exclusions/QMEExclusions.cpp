/*
 * Tests paths against a pattern list and changes that list by copying it. A change takes the lock,
 * loads the current list, edits its own copy and stores that; without the lock, two changes could
 * start from the same list and one would be lost. Testing a path takes no lock.
 */
#include "scanserver/exclusions/QMEExclusions.h"

#include <algorithm>

#include "foundation/diaglog/Diagnostics.h"
#include "scanserver/matchpath/MatchPath.h"

// An empty list and not a null pointer, because the other methods dereference it unchecked.
QMEExclusions::QMEExclusions() : list_(std::make_shared<const List>()) {}

QMEExclusions::QMEExclusions(const List& exclusions) : QMEExclusions() {
  for (const auto& pattern : exclusions) addExclusion(pattern);
}

bool QMEExclusions::isFileExcluded(std::string_view path) const {
  // Loaded once, so the whole test runs on one list, which this pointer keeps alive.
  const auto list = list_.load();
  if (list->empty()) return false;
  // A path longer than the matcher takes is never covered.
  char text[1025];
  // Leaves room for 1024 bytes and the terminator.
  if (path.size() >= sizeof text) return false;
  path.copy(text, path.size());
  text[path.size()] = '\0';
  for (const auto& pattern : *list)
    if (match_path(text, pattern.c_str(), 0)) return true;
  return false;
}

void QMEExclusions::addExclusion(const std::string& pattern) {
  if (pattern.size() > kMaxPatternLength) {
    quarix_diagnostics("oas", "exclusion path too long '%s'", pattern.c_str());
    return;
  }
  quarix_diagnostics("oas", "adding exclusion '%s'", pattern.c_str());
  platform::MutexLock lock(changeMutex_);
  const auto current = list_.load();
  if (std::find(current->begin(), current->end(), pattern) != current->end()) {
    quarix_diagnostics("oas", "exclusion was already present");
    return;
  }
  auto next = std::make_shared<List>(*current);
  next->push_back(pattern);
  list_.store(std::move(next));
}

void QMEExclusions::removeExclusion(const std::string& pattern) {
  platform::MutexLock lock(changeMutex_);
  const auto current = list_.load();
  const auto found = std::find(current->begin(), current->end(), pattern);
  if (found == current->end()) return;
  auto next = std::make_shared<List>(*current);
  // The iterator belongs to the old list, so its index is carried over to the copy.
  next->erase(next->begin() + (found - current->begin()));
  list_.store(std::move(next));
  quarix_diagnostics("oas", "removing exclusion '%s'", pattern.c_str());
}

void QMEExclusions::setM_exclusions(List exclusions) {
  platform::MutexLock lock(changeMutex_);
  list_.store(std::make_shared<const List>(std::move(exclusions)));
}
