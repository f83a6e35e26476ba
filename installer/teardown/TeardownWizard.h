#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "installer/setup/InstallRun.h"
#include "installer/teardown/TeardownWindow.h"
#include "platform/codec/Secret.h"
#include "platform/value/Value.h"

// The removal wizard's controller: introduction, the tamper-protection
// password, progress and summary; the receipt whose deployer removes the
// product, its command line, and the run state shown. Main thread only.
namespace teardown {

inline constexpr const char kIntroductionPane[] = "introductionPane";
inline constexpr const char kTamperProtectionPane[] = "tamperProtectionPane";
inline constexpr const char kProgressPane[] = "progressPane";
inline constexpr const char kSummaryPane[] = "summaryPane";

inline constexpr const char kTamperProtectionEvent[] = "QAVTamperProtectionEvent";
// The event kinds' identifiers are shared with whoever observes the event:
// install settings "installer" / "TamperAcceptedEventID" and "TamperRefusedEventID".
inline constexpr const char kDefaultTamperAcceptedEventId[] = "6F1D2C3B4A5948576655443322110A01";
inline constexpr const char kDefaultTamperRefusedEventId[] = "6F1D2C3B4A5948576655443322110A02";
inline constexpr int kUnlockAttemptsAllowed = 3;

struct TeardownEnvironment {
  platform::ui::Application& application;
  // The running application's bundle.
  std::string bundlePath;
  std::function<bool(const std::string& bundlePath)> signatureValid;
  setup::InstallRun& run;
  // Ends the application.
  std::function<void()> terminate;
  // Posts the tamper-protection event's user information; default: the
  // distributed centre.
  std::function<void(const platform::Value& userInfo)> postTamperEvent;
};

class TeardownWizard : private setup::InstallRunDelegate {
 public:
  explicit TeardownWizard(TeardownEnvironment environment);
  ~TeardownWizard() override;
  TeardownWizard(const TeardownWizard&) = delete;
  TeardownWizard& operator=(const TeardownWizard&) = delete;

  TeardownWindow& ui() { return *ui_; }
  const std::string& currentPane() const { return currentPane_; }
  int installerState() const { return installerState_; }
  bool tamperEnabled() const { return tamperEnabled_; }
  int unlockAttempts() const { return unlockAttempts_; }

  void showIntroductionPane();
  void showTamperProtectionPane();
  void showProgressPane();
  void showSummaryPane();

  void tamperProtectionActive() { showTamperProtectionPane(); }
  void checkTamperPassword();
  void startRemoval();
  void goBack() { showIntroductionPane(); }
  void quit();
  void setInstallerState(int state);

 private:
  void runState(int state) override { setInstallerState(state); }
  void runProgress(std::int64_t progress) override;
  void markCurrent(setup::InstallerStep& current);
  void setTextViewShown(bool shown);
  void setSummaryVisible(bool visible);
  void setTamperViewVisible(bool visible);
  void postTamperEvent(bool accepted);

  TeardownEnvironment env_;
  std::unique_ptr<TeardownWindow> ui_;
  std::string currentPane_;
  int installerState_ = 22;
  bool tamperEnabled_ = false;
  std::optional<std::string> tamperProtectionHash_;
  std::optional<platform::SecretText> tamperPassword_;
  // Wrong passwords in this process; never reset.
  int unlockAttempts_ = 0;
  bool started_ = false;
  bool quitting_ = false;
};

}  // namespace teardown
