#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/archive/Archivable.h"
#include "platform/archive/KeyedUnarchiver.h"

namespace foundation {

// One path of a scan definition (a scanned item or an exclusion).
class ScanItem : public platform::Archivable {
 public:
  static std::shared_ptr<ScanItem> make(std::optional<std::string> path = std::nullopt);

  std::optional<std::string> path() const;
  void setPath(std::optional<std::string> path);
  // "'<path>'".
  std::string description() const;

  std::string archiveClassName() const override { return "ScanItem"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<ScanItem> initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  mutable std::mutex mutex_;  // the path is read and set from any thread
  std::optional<std::string> path_;
};

using ScanItems = std::vector<std::shared_ptr<ScanItem>>;

}  // namespace foundation
