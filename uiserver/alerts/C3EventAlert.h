#pragma once

#include <memory>
#include <string>

#include "platform/value/Value.h"
#include "uiserver/alerts/AlertLog.h"
#include "uiserver/alerts/AlertWindow.h"

namespace uiserver {

// The detection the command-and-control alert links to.
inline constexpr const char* kC2DetectionName = "C2/Generic-C";
// The knowledge-base article the alert points to: install settings
// "uiserver"/"C2ArticleIdentifier" and "C2ArticleLink".
inline constexpr const char* kDefaultC2ArticleIdentifier = "KB-C2-0001";
inline constexpr const char* kDefaultC2ArticleLink = "https://support.quarix.com/kb/KB-C2-0001";
std::string c2ArticleIdentifier();
std::string c2ArticleLink();

// The command-and-control event alert: lists the processes that talked to
// such servers while the window stays open (the three oldest shown).
// `displayAlertForEvents` may be called on any thread; the rest is main
// thread only, and so is the window work it schedules.
class C3EventAlertController {
 public:
  C3EventAlertController(platform::ui::Application& application, AlertLog log = diagnosticsAlertLog());
  ~C3EventAlertController();

  // Schedules the alert on the main loop and returns.
  void displayAlertForEvents(platform::Array events);
  void closeAlert();

  static std::string messageForAlertCount(size_t count);

  AlertWindow& alertWindow() { return window_; }
  const platform::Array& alertList() const { return alertList_; }
  const std::string& titleString() const { return titleString_; }
  const std::string& bodyString() const { return bodyString_; }

 private:
  void display(const platform::Array& events);
  void refreshWindow();

  platform::ui::Application& application_;
  AlertLog log_;
  AlertWindow window_;
  platform::Array alertList_;
  std::string messageList_;
  std::string textBody_;
  std::string bodyString_;
  std::string titleString_;
  // Where the process list went into the body: links are only made in the
  // format's own text, never in a path.
  platform::text::Range listRange_ = platform::text::kNotFoundRange;
  // Scheduled work finds the controller gone once this is released.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace uiserver
