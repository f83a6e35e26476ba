#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/archive/Archivable.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/profiler/SystemProfiler.h"
#include "platform/value/Value.h"

// The hardware inventory of the feature-usage report: model, processor,
// memory, disks with their volumes, displays and the firewall's state, from
// the system profiler, and the model's name from the product-name service
// for the last characters of the serial number. Kept between runs as a keyed
// archive (class "QMEHardwareTelemetry").
//
// Threads: one object belongs to one thread at a time (each report works on
// its own unarchived copy). The profiler runs and the look-up block.

// Serial-number lengths that give a look-up suffix of four and three characters.
inline constexpr std::size_t kQMESerialNumberLengthForFourCharactersURLSuffix = 12;
inline constexpr std::size_t kQMESerialNumberLengthForThreeCharactersURLSuffix = 11;

// The product-name service: install setting "telemetry"/"ProductNameServiceHost"
// ("host" or "host:port"); empty (the default) turns the look-up off.
inline constexpr const char* kTelemetrySettingsGroup = "telemetry";
inline constexpr const char* kProductNameServiceHostKey = "ProductNameServiceHost";

class QMEHardwareTelemetry : public platform::Archivable {
 public:
  // Empty fields; the machine's own profiler unless one is given.
  QMEHardwareTelemetry();
  explicit QMEHardwareTelemetry(std::shared_ptr<platform::SystemProfiler> profiler);

  // Keyed archiving (secure coding: each key is read only as its own type).
  static constexpr bool supportsSecureCoding() { return true; }
  std::string archiveClassName() const override { return "QMEHardwareTelemetry"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<QMEHardwareTelemetry> initWithCoder(platform::KeyedUnarchiver& coder);
  // The allow-list of the inventory's archives: this class alone.
  static const platform::ArchiveClasses& archiveClasses();
  std::optional<platform::Data> archivedData() const;
  // The inventory of an archive, or nullptr when it does not read back.
  static std::shared_ptr<QMEHardwareTelemetry> unarchived(const platform::Data& archive);

  // The full refresh: model, processor, memory, then disks, displays and
  // firewall; YES only when every step succeeded.
  bool updateHardwareTelemetry();
  // Disks, displays and firewall (what may change without a restart); all
  // three run; YES when all three succeeded.
  bool updateHardwareInfoWithoutRestart();
  bool updateModel(const std::string& machineModel, const std::string& serialNumber);
  bool updateMemory(const std::string& physicalMemory);
  bool updateDisksInfo();
  bool updateDisplaysInfo();
  bool updateFirewallSettings();

  // {"model", "processor", "memory" (texts, when known), "disks",
  // "displays", "firewall"}.
  platform::Dictionary dictionaryRepresentation() const;
  std::string description() const;

  // The first element of the profiler's report of a type, or nothing
  // (logged).
  std::optional<platform::Dictionary> systemProfilerDataForType(const std::string& dataType);
  // The profiler's report, or nothing with the error text (also logged).
  std::optional<platform::Value> launchSystemProfilerWithDataType(const std::string& dataType,
                                                                  std::string* error);
  // The model's name for a serial-number suffix, or nothing (logged).
  static std::optional<std::string> requestModelForSerialNumberSuffix(const std::string& suffix);

  const std::string& model() const { return model_; }
  void setModel(std::string v) { model_ = std::move(v); }
  const std::string& serialNumberSuffix() const { return serialNumberSuffix_; }
  void setSerialNumberSuffix(std::string v) { serialNumberSuffix_ = std::move(v); }
  bool receivedModelInfo() const { return receivedModelInfo_; }
  void setReceivedModelInfo(bool v) { receivedModelInfo_ = v; }
  const std::string& processor() const { return processor_; }
  void setProcessor(std::string v) { processor_ = std::move(v); }
  const std::string& memory() const { return memory_; }
  void setMemory(std::string v) { memory_ = std::move(v); }
  const platform::Array& disks() const { return disks_; }
  void setDisks(platform::Array v) { disks_ = std::move(v); }
  const platform::Dictionary& firewall() const { return firewall_; }
  void setFirewall(platform::Dictionary v) { firewall_ = std::move(v); }
  const platform::Array& displays() const { return displays_; }
  void setDisplays(platform::Array v) { displays_ = std::move(v); }

  const std::shared_ptr<platform::SystemProfiler>& systemProfiler() const { return profiler_; }
  void setSystemProfiler(std::shared_ptr<platform::SystemProfiler> profiler) {
    profiler_ = std::move(profiler);
  }

 private:
  // The first entry of "_items" of a type's data, or nothing (logged).
  std::optional<platform::Dictionary> firstItemOfType(const std::string& dataType);

  std::string model_;
  std::string serialNumberSuffix_;
  bool receivedModelInfo_ = false;
  std::string processor_;
  std::string memory_;
  platform::Array disks_;
  platform::Dictionary firewall_;
  platform::Array displays_;
  std::shared_ptr<platform::SystemProfiler> profiler_;
};
