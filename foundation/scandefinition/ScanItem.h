#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/archive/Archivable.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/core/Mutex.h"

namespace foundation {

// One path of a scan definition (a scanned item or an exclusion). Any thread
// may read and set the path.
class ScanItem : public platform::Archivable {
 public:
  static std::shared_ptr<ScanItem> make(std::optional<std::string> path = std::nullopt);

  std::optional<std::string> path() const QX_EXCLUDES(mutex_);
  void setPath(std::optional<std::string> path) QX_EXCLUDES(mutex_);
  // "'<path>'".
  std::string description() const;

  std::string archiveClassName() const override { return "ScanItem"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<ScanItem> initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  mutable platform::Mutex mutex_;
  std::optional<std::string> path_ QX_GUARDED_BY(mutex_);
};

using ScanItems = std::vector<std::shared_ptr<ScanItem>>;

}  // namespace foundation
