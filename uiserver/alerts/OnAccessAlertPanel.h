#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "platform/text/AttributedText.h"
#include "platform/value/Value.h"
#include "uiserver/alerts/AlertWindow.h"

namespace foundation {
class QuarixVVF;
}

namespace uiserver {

// Whether this user may not see a detection in the file at the path: it
// exists and cannot be read. Injected because tests run as root too.
using HiddenFileCheck = std::function<bool(const std::string& path)>;
HiddenFileCheck systemHiddenFileCheck();

// The one on-access alert window of the tray: shows a blocked threat with a
// link to its description, counts further threats while it stays open and
// keeps quiet about a threat it showed within the last 300 seconds.
// Main thread only (notifications, its timer and its buttons).
class OnAccessAlertPanel {
 public:
  static constexpr std::chrono::seconds kCleanupInterval{300};

  // `vvf` names the subtypes of potentially unwanted applications; the
  // timer runs on the application's run loop.
  OnAccessAlertPanel(platform::ui::Application& application, const foundation::QuarixVVF& vvf,
                     HiddenFileCheck hidden = systemHiddenFileCheck());

  void setQuarantineInvocation(std::function<void()> call) { quarantineInvocation_ = std::move(call); }
  void setResetIconInvocation(std::function<void()> call) { resetIconInvocation_ = std::move(call); }

  // A threat record of the on-access scanner, the administrator's text or none.
  void displayAlertForThreat(const platform::Value& threat, const std::optional<std::string>& alertMessage);
  // Button actions.
  void closeAlert();
  void openQM();
  // The timer: forgets the threats seen and restarts the count.
  void resetThreatsSeen();

  AlertWindow& alertWindow() { return window_; }
  platform::ui::Button& quarantineButton() { return *quarantine_; }
  std::uint64_t threatCount() const { return threatCount_; }
  const std::set<std::string>& threatsSeen() const { return threatsSeen_; }
  const std::string& preferredLanguage() const { return preferredLanguage_; }
  const std::string& titleString() const { return titleString_; }
  const std::string& bodyString() const { return bodyString_; }

 private:
  void refreshWindow();
  void showWindow();
  void invoke(const std::function<void()>& call) const {
    if (call) call();
  }

  AlertWindow window_;
  platform::ui::Button* quarantine_;
  const foundation::QuarixVVF& vvf_;
  HiddenFileCheck hidden_;
  std::optional<std::string> customMessage_;
  std::string bodyString_;
  std::string titleString_;
  std::string threatString_;
  // Where the threat name was put into the body; the link goes there.
  platform::text::Range threatRange_ = platform::text::kNotFoundRange;
  std::uint64_t threatCount_ = 0;
  std::set<std::string> threatsSeen_;
  std::function<void()> quarantineInvocation_;
  std::function<void()> resetIconInvocation_;
  std::string preferredLanguage_;
  platform::Timer cleanupTimer_;
};

// Formats with the argument at `index` standing in for `inserted`, and
// tells where that argument went (kNotFoundRange when the format left it
// out), so a link covers the inserted words and no copy of them elsewhere.
struct InsertedText {
  std::string text;
  platform::text::Range range = platform::text::kNotFoundRange;
};
InsertedText formatInserting(std::string_view format, std::vector<std::string> arguments, size_t index);

}  // namespace uiserver
