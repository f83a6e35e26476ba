#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "updated/protocol/FRSocketMessage.h"

// What the tray's item shows, without the windowing layer: the icon (state
// icons, the threat icon, the update and scan animations), the tooltip and
// the menu's status line, fed by update status bodies, the on-access status,
// the threat flag and scan progress. Main thread only: the timers run on the
// loop given.
namespace uiserver {

enum class MenuIconKind { On, Off, OnWithError, OffWithError, Alert, Updating, Scanning };

struct MenuIconChoice {
  MenuIconKind kind;
  int frame = 0;  // of the update (0-10) or scan (0-14) animation
  bool operator==(const MenuIconChoice&) const = default;
};

inline constexpr int kUpdateFrames = 11;
inline constexpr int kScanFrames = 15;

// The icon for these fields: the threat first, then a running animation
// (update frames while an update runs), then on-access status by update error.
MenuIconChoice chooseMenuIcon(bool threatDetected, int animationPhase, bool updateRunning, std::int32_t currentStatus,
                              std::int32_t errorStatus);
// The image name of a choice ("application", "updating01", ...).
std::string menuIconImageName(const MenuIconChoice& choice);

// The status line's (localised) text; `state` -1 means no body yet.
std::string menuStatusLine(bool threatDetected, bool scanningShown, std::int32_t state, std::int32_t currentStatus);

class MenuIconModel {
 public:
  struct Hooks {
    // Gives a body to the monitor window; true when the window is shown.
    std::function<bool(const frprotocol::FRStatusRecord&)> monitor;
    // On-access went broken: bring the program to the front and log it.
    std::function<void()> broken;
    // The icon, tooltip or status line may have changed.
    std::function<void()> changed;
  };
  MenuIconModel(platform::RunLoop& loop, Hooks hooks);

  // The item appears (`display`) or goes (the hide notification).
  void display();
  void hide();
  bool isIconDisplayed() const { return isIconDisplayed_; }

  void updateFRStatus(const frprotocol::FRStatusRecord& body);
  const frprotocol::FRStatusRecord& lastStatusMsg() const { return lastStatusMsg_; }
  void updateICStatus(std::int32_t status);
  void updateThreatStatus(bool detected);
  void updateErrorStatus(std::int32_t status);
  // A scan progress notification's flags.
  void progress(bool counting, bool scanning, bool finished, bool aborted);

  MenuIconChoice icon() const;
  const std::string& statusLine() const { return statusLine_; }
  // Nothing until the item has shown a body.
  const std::optional<std::string>& toolTip() const { return toolTip_; }
  bool isUpdateRunning() const { return isUpdateRunning_; }
  bool shouldShowScanAnimation() const { return shouldShowScanAnimation_; }
  bool isAnimating() const { return animationPhase_ >= 0; }

 private:
  void changeIcon();
  void updateStatusMenu();
  void startIconAnimation();
  void animateIcon();
  void stopIconAnimation();
  void checkForRunningScans();
  void scanDidTimeout();

  platform::RunLoop& loop_;
  Hooks hooks_;
  std::int32_t currentStatus_ = 1;
  std::int32_t errorStatus_ = 1;
  frprotocol::FRStatusRecord lastStatusMsg_{};
  bool shouldShowScanAnimation_ = false;
  bool isIconDisplayed_ = false;
  bool threatDetected_ = false;
  bool isUpdateRunning_ = false;
  int animationPhase_ = -1;
  MenuIconChoice icon_{MenuIconKind::Off};
  std::string statusLine_;
  std::optional<std::string> toolTip_;
  platform::Timer iconAnimation_;
  platform::Timer queryTimer_;
  platform::Timer animationTimeout_;
};

}  // namespace uiserver
