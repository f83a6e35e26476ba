#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/setup/InstallRun.h"
#include "installer/setup/SetupStrings.h"
#include "installer/setup/SetupWindow.h"
#include "installer/setup/WorkingBundle.h"
#include "platform/ui/WizardServices.h"

// The installer wizard's controller: the four panes (read-me, licence,
// progress, summary), the language pop-up (the licence and every text of the
// wizard), the agreement sheet, the licence save and the run state shown.
// Main thread only.
namespace setup {

struct SetupEnvironment {
  platform::ui::Application& application;
  std::shared_ptr<platform::ui::SoundPlayer> sound;
  std::shared_ptr<platform::ui::SavePanel> savePanel;
  std::shared_ptr<platform::ui::LocaleNames> localeNames;
  // The running application's bundle.
  std::string bundlePath;
  // The user's languages, most wanted first.
  std::vector<std::string> preferredLanguages;
  std::function<bool(const std::string& bundlePath)> signatureValid;
  // The copy of a relocated bundle, when one is found.
  std::function<std::optional<std::string>(const std::string& bundlePath)> relocate;
  InstallRun& run;
  // Ends the application.
  std::function<void()> terminate;
};

inline constexpr const char kIntroductionPane[] = "introductionPane";
inline constexpr const char kEulaPane[] = "eulaPane";
inline constexpr const char kProgressPane[] = "progressPane";
inline constexpr const char kSummaryPane[] = "summaryPane";
inline constexpr int kInitialState = 22;

// Whether the system runs the bundle from a randomised read-only copy
// ("/var/folders/", "/private/var/folders/", below the system root).
bool isRelocatedLocation(const std::string& bundlePath);

class SetupWizard : private InstallRunDelegate {
 public:
  explicit SetupWizard(SetupEnvironment environment);
  ~SetupWizard() override;
  SetupWizard(const SetupWizard&) = delete;
  SetupWizard& operator=(const SetupWizard&) = delete;

  SetupWindow& ui() { return *ui_; }
  const std::string& currentPane() const { return currentPane_; }
  int installerState() const { return installerState_; }
  const std::vector<std::string>& localizations() const { return localizations_; }
  const WorkingBundle& mainBundle() const { return mainBundle_; }
  bool displayEULA() const { return displayEULA_; }
  const SetupStrings& strings() const { return strings_; }

  void showEULAStep(bool show);
  void showIntroductionPane();
  void showEULAPane();
  void showProgressPane();
  void showSummaryPane();

  void selectLanguage();
  void goBack() { showIntroductionPane(); }
  void saveLicense();
  void showLicenseAgreementAlert();
  void startInstall();
  void quit();
  void setInstallerState(int state);

 private:
  void runState(int state) override { setInstallerState(state); }
  void runProgress(std::int64_t progress) override;
  void loadTextViewContainerFrom(const std::string& name, const std::string& type,
                                 const std::optional<std::string>& localization);
  void markCurrent(InstallerStep& current);
  void setTextViewHeight(double height);
  void setSummaryVisible(bool visible);
  // The texts of the localisation from the working bundle, shown at once.
  void useLocalization(const std::optional<std::string>& localization);
  void applyTexts();
  void showActionTitle();
  void showProgressText();
  void showSummaryTexts();
  std::optional<std::string> selectedLocalization() const;

  SetupEnvironment env_;
  std::unique_ptr<SetupWindow> ui_;
  WorkingBundle mainBundle_;
  std::vector<std::string> localizations_;
  SetupStrings strings_;
  std::string currentPane_;
  int installerState_ = kInitialState;
  bool displayEULA_ = true;
  double eulaTextViewHeight_ = 0;
  bool started_ = false;
  bool quitting_ = false;
};

}  // namespace setup
