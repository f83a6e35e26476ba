#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanItem.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/scandefinition/ScanSchedule.h"
#include "platform/archive/Archivable.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/value/Value.h"

// A scan definition: what an on-demand scan covers, how threats are treated,
// when it runs and who owns it, plus the run state of one scan (never stored).
namespace foundation {

// Bit values of scanGroupType.
enum ScanObjectGroupType : uint64_t {
  kScanObjectGroupTypePredefined = 1,
  kScanObjectGroupTypeSystem = 2,
  kScanObjectGroupTypeUser = 4,
  kScanObjectGroupTypeFinderItem = 8,
  kScanObjectGroupTypeQuarantineItem = 16,
  kScanObjectGroupTypeFullSystemScan = 32,
};

class ScanObject;

// What the process showing a scan may add to it. Both answers are optional:
// the defaults give nothing.
class ScanObjectDelegateProtocol {
 public:
  virtual ~ScanObjectDelegateProtocol() = default;
  // Image bytes of the scan's icon.
  virtual std::optional<platform::Data> iconForScan(const ScanObject& scan);
  virtual std::optional<std::string> scopeForScan(const ScanObject& scan);
};

class ScanObject : public platform::Archivable {
 public:
  // The defaults: a new identifier, the name "Unnamed Scan", no items, a new
  // schedule and the default options.
  ScanObject();
  static std::shared_ptr<ScanObject> make() { return std::make_shared<ScanObject>(); }

  // "Scan This Mac ~ <user name of the process>".
  static std::string defaultScanIdentifier();
  // The localized "Scan This Mac".
  static std::string defaultScanName();
  // All local volumes, the default name and identifier, predefined, item "/".
  static std::shared_ptr<ScanObject> defaultScan();
  // "Finder Item Scan" with a new identifier, group type Finder item, no items.
  static std::shared_ptr<ScanObject> finderItemScan();
  static platform::Dictionary defaultOptions();

  const std::optional<std::string>& scanIdentifier() const { return identifier_; }
  void setScanIdentifier(std::optional<std::string> v) { identifier_ = std::move(v); }
  const std::optional<std::string>& scanName() const { return name_; }
  void setScanName(std::optional<std::string> v) { name_ = std::move(v); }
  const std::optional<std::string>& scanLogPath() const { return logPath_; }
  void setScanLogPath(std::optional<std::string> v) { logPath_ = std::move(v); }
  uint64_t scanGroupType() const { return groupType_; }
  void setScanGroupType(uint64_t v) { groupType_ = v; }
  uint32_t scanOwnerUID() const { return ownerUID_; }
  void setScanOwnerUID(uint32_t v) { ownerUID_ = v; }
  bool allLocalVolumes() const { return allLocalVolumes_; }
  void setAllLocalVolumes(bool v) { allLocalVolumes_ = v; }
  ScanItems& scanItems() { return items_; }
  const ScanItems& scanItems() const { return items_; }
  void setScanItems(ScanItems v) { items_ = std::move(v); }
  ScanItems& scanExclusions() { return exclusions_; }
  const ScanItems& scanExclusions() const { return exclusions_; }
  void setScanExclusions(ScanItems v) { exclusions_ = std::move(v); }
  const std::shared_ptr<ScanSchedule>& scanSchedule() const { return schedule_; }
  void setScanSchedule(std::shared_ptr<ScanSchedule> v) { schedule_ = std::move(v); }
  // Option key -> value; nothing when a stored definition had none.
  std::optional<platform::Dictionary>& scanOptions() { return options_; }
  const std::optional<platform::Dictionary>& scanOptions() const { return options_; }
  void setScanOptions(std::optional<platform::Dictionary> v) { options_ = std::move(v); }
  const std::shared_ptr<ScanObjectDelegateProtocol>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ScanObjectDelegateProtocol> v) { delegate_ = std::move(v); }

  // Run state.
  bool scanning() const { return scanning_; }
  void setScanning(bool v) { scanning_ = v; }
  bool counting() const { return counting_; }
  void setCounting(bool v) { counting_ = v; }
  bool finished() const { return finished_; }
  void setFinished(bool v) { finished_ = v; }
  bool aborted() const { return aborted_; }
  void setAborted(bool v) { aborted_ = v; }
  uint64_t errorsFound() const { return errorsFound_; }
  void setErrorsFound(uint64_t v) { errorsFound_ = v; }
  uint64_t threatsFound() const { return threatsFound_; }
  void setThreatsFound(uint64_t v) { threatsFound_ = v; }

  // At least one item, or group type exactly predefined or system.
  bool isScanValid() const;
  bool isScanRunning() const;
  std::optional<platform::Data> iconForScan() const;
  std::optional<std::string> scopeForScan() const;
  // The name of the lowest group bit set, "Unknown" for none.
  std::string groupTypeDescription() const;
  std::vector<std::string> allScanItems() const;
  std::vector<std::string> allExclusionItems() const;
  platform::Dictionary dictionaryRepresentation() const;
  platform::Dictionary dictionaryRepresentationForDescription() const;
  std::string description() const;

  std::string archiveClassName() const override { return "ScanObject"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<ScanObject> initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  struct Zeroed {};

 public:
  // A definition with every property empty, as decoding starts from.
  explicit ScanObject(Zeroed) {}

 private:
  std::optional<std::string> identifier_;
  std::optional<std::string> name_;
  std::optional<std::string> logPath_;
  uint64_t groupType_ = 0;
  uint32_t ownerUID_ = 0;
  bool allLocalVolumes_ = false;
  ScanItems items_;
  ScanItems exclusions_;
  std::shared_ptr<ScanSchedule> schedule_;
  std::optional<platform::Dictionary> options_;
  std::shared_ptr<ScanObjectDelegateProtocol> delegate_;
  bool scanning_ = false;
  bool counting_ = false;
  bool finished_ = false;
  bool aborted_ = false;
  uint64_t errorsFound_ = 0;
  uint64_t threatsFound_ = 0;
};

// The stored form of a definition (ScanObjectArchive): a keyed archive whose
// root is the ScanObject.
std::optional<platform::Data> scanObjectArchive(const ScanObject& scan);
// The definition of an archive, decoded with the four scan classes as the
// only custom classes allowed; nullptr when the root is no ScanObject.
std::shared_ptr<ScanObject> scanObjectFromArchive(std::span<const uint8_t> archive);
const platform::ArchiveClasses& scanArchiveClasses();

}  // namespace foundation
