#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/bundletool/PayloadScan.h"

namespace installer {

// What makes an installer bundle: its payload tree, its deployer, its
// product and the chain that seals it.
struct BundleRecipe {
  std::string payload;      // the payload tree ("cmake --install" of the product)
  std::string bundle;       // the bundle to make ("QuarixSetup.app"); replaced
  std::string stageRunner;  // the deployer's executable
  std::string chainDir;     // the signing chain that seals the bundle
  std::string productName;
  std::string productCode;
  std::string version;
  std::vector<std::string> crossGrades;
  std::vector<std::string> removeOnly;  // relative folders
  std::map<std::string, ItemRule> rules;
  // Items from the support folder: relative path -> the file as it will lie there.
  std::map<std::string, std::string> externals;
  std::optional<std::uint64_t> payloadSize;  // else the files' bytes
  // A scripted deployer's script, laid beside it ("StageRunner.script").
  std::optional<std::string> script;
  // The wizard's program (Contents/MacOS/QuarixSetup) and the folder whose
  // contents join Contents/Resources; none when empty.
  std::string application;
  std::string resources;
  // The removal wizard, made inside the payload at `teardownPlace` (relative
  // to the root) before the payload is scanned: its program, its resources,
  // its deployer and the manifests of everything else the payload holds (its
  // own folder goes as a whole), sealed. None when the program is empty.
  std::string teardownApplication;
  std::string teardownResources;
  std::string teardownPlace;
};

// Lays out "<bundle>/Contents": MacOS/tools/StageRunner, Install/Root (the
// payload, with the removal wizard when asked), Install/Manifests,
// Resources/Installer.app (the receipt: the deployer and the manifests);
// seals the wizard, the receipt, then the bundle. False with the reason on
// standard error.
bool assembleBundle(const BundleRecipe& recipe);

}  // namespace installer
