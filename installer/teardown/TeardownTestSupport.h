/*
 * Lets removal tests drive the wizard against sandboxed files and recording doubles. The helpers
 * write preferences, settings and receipt bundles at the paths the platform resolves, and the
 * harness builds a wizard whose launches, events and terminations stay in the harness. Preferences
 * must be written before make() is called, because the wizard reads them while it is constructed.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installer/common/InstallerConstants.h"
#include "installer/common/QMETamperProtection.h"
#include "installer/deployer/FixtureBundle.h"
#include "installer/setup/SetupTestSupport.h"
#include "installer/teardown/TeardownWizard.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

// The common preferences and install settings a removal reads, written into
// the sandbox as the configuration daemon and the installation leave them.
namespace teardowntest {

// Writes just these entries: what the file held before is not merged in, unlike in
// writeInstallerSetting.
inline bool writeCommonPreferences(const platform::Dictionary& entries) {
  const std::filesystem::path path = platform::systemPath(installer::kCommonPreferencesPlace);
  std::filesystem::create_directories(path.parent_path());
  return platform::plist::write(path, platform::Value(entries), platform::plist::Format::Xml, 0644);
}

inline bool protectWith(const std::string& password) {
  return writeCommonPreferences(platform::Dictionary{{installer::kTamperProtectionEnabledKey, platform::Value(true)},
                                                     {installer::kTamperProtectionHashKey,
                                                      platform::Value(installer::tamperDigest(password))}});
}

// Reads, changes and rewrites the file, so settings add up: after one call for "A" and one for "B"
// both are there. A file that is missing or is not a dictionary counts as empty.
inline bool writeInstallerSetting(const std::string& key, const std::string& value) {
  const auto path = platform::installSettingsPath("installer");
  std::filesystem::create_directories(path.parent_path());
  auto existing = platform::plist::read(path);
  platform::Dictionary entries = existing && existing->isDictionary() ? *existing->asDictionary() : platform::Dictionary{};
  entries.set(key, platform::Value(value));
  return platform::plist::write(path, platform::Value(entries), platform::plist::Format::Xml, 0644);
}

// A file that cannot be opened gives the same empty string as an empty file.
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below the folder that holds the bytes (relative paths).
inline std::vector<std::string> filesHolding(const std::filesystem::path& folder, const std::string& bytes) {
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code forms, a missing folder or a failed step ends the walk instead of
  // throwing, and the files found so far are returned.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (readText(it->path()).find(bytes) != std::string::npos)
      found.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  return found;
}

// A receipt bundle of the edition, below the sandbox's receipt root, holding
// a deployer file at `deployer` (relative to the bundle).
inline std::filesystem::path makeReceipt(const std::string& code, const std::string& deployer = kQMEStageRunnerPath) {
  const auto bundle =
      std::filesystem::path(platform::systemPath(kQMEInstallerReceiptPath)) / code / kQMEInstallerReceiptApplicationName;
  // `deployer` has to be relative: an absolute path would replace the bundle in this join.
  setuptest::writeFile(bundle / deployer, "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(bundle / deployer, std::filesystem::perms(0755));
  return bundle;
}

// The removal wizard on the model alone: its own bundle (with an
// introduction), the host doubles, the events it posts and the seals that
// hold.
struct TeardownHarness {
  std::filesystem::path work;
  std::filesystem::path bundle;
  platform::RunLoop loop;
  uitest::TestServices doubles;
  platform::ui::Application app{loop, doubles.services()};
  setuptest::ScriptedRun scripted;
  setup::InstallRun* run = &scripted;
  // Bundle paths whose seal is reported as broken; an entry must equal the path the wizard asks
  // about.
  std::set<std::string> unsigned_;
  std::vector<platform::Value> events;
  int terminations = 0;

  // `bundle` is built from `work`, not from `where`, which is moved from by then; `work` must
  // therefore stay declared first.
  explicit TeardownHarness(std::filesystem::path where) : work(std::move(where)), bundle(work / "QuarixTeardown.app") {
    setuptest::writeFile(bundle / "Contents/Resources/Introduction.html", "<p>This removes <b>Quarix</b>.</p>");
    setuptest::writeFile(bundle / kQMEStageRunnerPath, "#!/bin/sh\nexit 1\n");
    doubles.images->images.emplace("Success", platform::ui::Image::blank(1, 1));
    doubles.images->images.emplace("AlertCautionIcon", platform::ui::Image::blank(2, 2));
  }

  // The callbacks capture this harness, and the wizard refers to `app` and the run, so the harness
  // must outlive it. Wizards made in turn add to the same events and counter.
  std::unique_ptr<teardown::TeardownWizard> make() {
    return std::make_unique<teardown::TeardownWizard>(teardown::TeardownEnvironment{
        app, bundle.string(), [this](const std::string& path) { return !unsigned_.contains(path); }, *run,
        [this] { ++terminations; }, [this](const platform::Value& info) { events.push_back(info); }});
  }
};

}  // namespace teardowntest
