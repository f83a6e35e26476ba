#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "installer/setup/InstallRun.h"
#include "installer/setup/SetupWizard.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/UiTestSupport.h"
#include "testing/testkit/SandboxRoot.h"

// A wizard on the model alone: a small installer bundle in a temporary
// folder, the host doubles, and a run the test steers.
namespace setuptest {

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline void writeStringTable(const std::filesystem::path& resources, const std::string& language,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  platform::Dictionary table;
  for (const auto& [key, text] : entries) table.set(key, text);
  std::filesystem::create_directories(resources / (language + ".lproj"));
  platform::plist::write(resources / (language + ".lproj") / "Localizable.strings", platform::Value(table),
                         platform::plist::Format::Xml);
}

// Resources of a bundle with an English, a German (Latin-1) and a licence
// in a language without a name; string tables in English (one text differs
// from its key) and German (without that text).
inline void writeWizardResources(const std::filesystem::path& bundle) {
  const auto resources = bundle / "Contents" / "Resources";
  writeStringTable(resources, "en", {{"Continue", "Continue"}, {"Go Back", "Back"}});
  writeStringTable(resources, "de", {{"Continue", "Fortfahren"}, {"Close", "Schlie\xC3\x9F" "en"},
                                     {"Installing", "Installieren"}, {"License", "Lizenz"}});
  writeFile(resources / "ReadMe.html", "<p>Read <b>me</b> &amp; <a href=\"https://example.com/\">more</a></p>");
  writeFile(resources / "en.lproj" / "EULA.txt", "English licence \xE2\x80\x94 terms");
  writeFile(resources / "de.lproj" / "EULA.txt", "Lizenz f\xFC" "r Sie");
  writeFile(resources / "zz.lproj" / "EULA.txt", "no language");
  writeFile(resources / "fr.lproj" / "EULA.txt", "Licence fran\xC3\xA7" "aise");
}

// Records what the wizard asked of its run and answers start as told.
class ScriptedRun : public setup::InstallRun {
 public:
  bool startSucceeds = true;
  std::vector<std::string> started;
  int quits = 0;
  setup::InstallRunDelegate* delegate = nullptr;
  std::vector<std::string> arguments;
  void setCommand(std::vector<std::string> a, std::optional<platform::SecretText>) override { arguments = std::move(a); }
  bool start(const std::string& bundlePath, setup::InstallRunDelegate& d) override {
    started.push_back(bundlePath);
    delegate = &d;
    return startSucceeds;
  }
  void quit() override { ++quits; }
};

struct WizardHarness {
  testkit::TempDir dir{"quarix-setup"};
  std::filesystem::path bundle = dir.path() / "QuarixSetup.app";
  platform::RunLoop loop;
  uitest::TestServices doubles;
  platform::ui::Application app{loop, doubles.services()};
  std::shared_ptr<uitest::RecordingSound> sound = std::make_shared<uitest::RecordingSound>();
  std::shared_ptr<uitest::ScriptedSavePanel> savePanel = std::make_shared<uitest::ScriptedSavePanel>();
  std::shared_ptr<uitest::TableLocaleNames> names = std::make_shared<uitest::TableLocaleNames>();
  ScriptedRun run;
  bool signatureValid = true;
  int terminations = 0;
  std::function<std::optional<std::string>(const std::string&)> relocate;
  std::vector<std::string> preferred{"fr", "en"};
  // The run the wizard gets; the scripted one unless a test sets another.
  setup::InstallRun* runOverride = nullptr;

  WizardHarness() {
    writeWizardResources(bundle);
    doubles.images->images.emplace("Success", platform::ui::Image::blank(1, 1));
    doubles.images->images.emplace("AlertCautionIcon", platform::ui::Image::blank(2, 2));
  }

  setup::SetupEnvironment environment(std::string bundlePath = {}) {
    return setup::SetupEnvironment{app,
                                   sound,
                                   savePanel,
                                   names,
                                   bundlePath.empty() ? bundle.string() : bundlePath,
                                   preferred,
                                   [this](const std::string&) { return signatureValid; },
                                   relocate,
                                   runOverride ? *runOverride : run,
                                   [this] { ++terminations; }};
  }
  std::unique_ptr<setup::SetupWizard> make(std::string bundlePath = {}) {
    return std::make_unique<setup::SetupWizard>(environment(std::move(bundlePath)));
  }
};

}  // namespace setuptest
