#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/deployer/BundleManifest.h"
#include "installer/deployer/DaemonUnits.h"
#include "installer/deployer/InstallLogFile.h"
#include "installer/statusservice/QMEInstallController.h"
#include "platform/codec/Secret.h"

// The package deployer's work: installs the payload of an installer bundle
// below the system root and removes what a receipt recorded. Each run moves
// the controller through the run states and answers the completion state.
//
// An installation: Preparing (the manifest, room for twice the payload,
// receipts of other products), Validating (the bundle copied to a fresh
// private folder below the cache root; only that copy, once its seal holds,
// is read on), Stopping services, Installing (every file written beside its
// target, then all renamed in; replaced files kept until the end, so a
// failure puts them back), the receipt, Starting services.
namespace installer {

struct DeployerOptions {
  // The daemons' units; without a control (or with an inactive placement)
  // no unit is written, stopped or started.
  ServiceControl* services = nullptr;
  UnitPlacement units;
  // Bytes free where the payload goes; default: the file system's.
  std::function<std::optional<std::uint64_t>(const std::string& path)> freeSpace;
  // Whether a bundle's seal holds; default: the maker's signature.
  std::function<bool(const std::string& bundlePath)> sealValid;
  // Called once the bundle is copied (for tests that change the original then).
  std::function<void(const std::string& copyPath)> afterCopy;
};

// The receipt's record beside the receipt bundle.
inline constexpr const char kInstallRecordName[] = "InstallRecord.plist";

struct InstallRecord {
  std::vector<std::string> items;          // files and links, relative to the root
  std::vector<std::string> createdFolders;  // folders the installations made, shallowest first
  std::vector<std::string> removeOnly;      // folders the daemons fill
  std::vector<std::string> unitFiles;       // absolute paths of the unit files written
};
std::optional<InstallRecord> readInstallRecord(const std::string& receiptFolder);
bool writeInstallRecord(const std::string& receiptFolder, const InstallRecord& record);

// What a removal keeps: the settings and keychains the daemons wrote.
std::vector<std::string> keptByRemoval();

class Deployer {
 public:
  Deployer(std::string bundlePath, QMEInstallController& controller, DeployerOptions options = {});

  int install();
  // `force`: no receipt record is needed; the bundle's own manifest says
  // what to remove. With tamper protection on, `tamperPassword` must pass
  // its gate (wrong ones are counted across runs) or nothing is removed.
  int remove(bool force, const std::optional<platform::SecretText>& tamperPassword = std::nullopt);

  // The receipt folder of a product code.
  static std::string receiptFolder(const std::string& productCode);

 private:
  struct Staged;
  int fail(int state);
  bool passesTamperProtection(const std::optional<platform::SecretText>& password);
  void setState(int state);
  bool cancelled() const { return controller_.cancelRequested(); }
  int prepare(BundleManifest& manifest, std::optional<InstallRecord>& previous, std::string& previousCode);
  int stageCopy(const BundleManifest& manifest, std::string& copy, BundleManifest& copied);
  // The folder of outside items beside the (original) bundle.
  std::filesystem::path supportFolder() const;
  void stopUnits(const std::vector<std::string>& names);
  void startUnits(const std::vector<std::string>& names);
  std::vector<std::string> writeUnits(const BundleManifest& manifest);

  std::string bundlePath_;
  QMEInstallController& controller_;
  DeployerOptions options_;
  InstallLogFile log_;
};

}  // namespace installer
