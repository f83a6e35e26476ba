/*
 * Holds one optional path behind a mutex and moves it in and out of keyed archives. Reads and
 * writes go through path() and setPath(), which lock briefly and hand over whole values.
 */
#include "foundation/scandefinition/ScanItem.h"

#include "platform/archive/KeyedArchiver.h"

namespace foundation {

std::shared_ptr<ScanItem> ScanItem::make(std::optional<std::string> path) {
  auto item = std::make_shared<ScanItem>();
  item->setPath(std::move(path));
  return item;
}

std::optional<std::string> ScanItem::path() const {
  platform::MutexLock lock(mutex_);
  return path_;
}

void ScanItem::setPath(std::optional<std::string> path) {
  platform::MutexLock lock(mutex_);
  path_ = std::move(path);
}

// An absent path gives "'(null)'", quotes included.
std::string ScanItem::description() const { return "'" + path().value_or("(null)") + "'"; }

void ScanItem::encodeWithCoder(platform::KeyedArchiver& coder) const {
  auto p = path();
  // The key is written even without a path, with an empty value.
  coder.encodeObject("path", p ? platform::Value(*p) : platform::Value());
}

std::shared_ptr<ScanItem> ScanItem::initWithCoder(platform::KeyedUnarchiver& coder) {
  auto item = std::make_shared<ScanItem>();
  item->setPath(coder.decodeString("path"));
  return item;
}

}  // namespace foundation
