/*
 * Merges batches of suspicious network events into one running alert. displayAlertForEvents moves
 * a batch to the run loop, where display adds it to the event list, builds the body from a format
 * and a bulleted process list, and has refreshWindow link the article identifier and the detection
 * name. The place of the process list, noted while formatting, keeps the link search out of it.
 * closeAlert empties the texts but not the event list, which the next display drops when it finds
 * the window not visible.
 */
#include "uiserver/alerts/C3EventAlert.h"

#include <algorithm>

#include "platform/settings/InstallSettings.h"
#include "platform/text/Format.h"
#include "platform/text/Localization.h"
#include "uiserver/alerts/OnAccessAlertPanel.h"
#include "uiserver/hyperlink/QMEHyperLink.h"

namespace uiserver {

using platform::text::localizedString;
using platform::text::Range;

// Read on every call: messageForAlertCount writes this text into the body and refreshWindow
// searches the body for it, so both calls must get the same value or the article link is not made.
std::string c2ArticleIdentifier() {
  return platform::installSetting("uiserver", "C2ArticleIdentifier", kDefaultC2ArticleIdentifier);
}
std::string c2ArticleLink() { return platform::installSetting("uiserver", "C2ArticleLink", kDefaultC2ArticleLink); }

namespace {

constexpr size_t kListedEvents = 3;

// The first occurrence of `what` in `text` outside `skip`.
Range findOutside(const std::string& text, const std::string& what, Range skip) {
  if (what.empty()) return platform::text::kNotFoundRange;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    // Two half-open ranges overlap when each starts before the other ends. With a skip of 10 to 15
    // and a 4-character match, a hit at 7 ends at 11 and is passed over, while one at 6 ends at 10
    // and is taken.
    const bool overlaps = skip.location != platform::text::kNotFound && at < skip.end() &&
                          at + what.size() > skip.location;
    if (!overlaps) return {at, what.size()};
  }
  return platform::text::kNotFoundRange;
}

}  // namespace

C3EventAlertController::C3EventAlertController(platform::ui::Application& application, AlertLog log)
    : application_(application), log_(std::move(log)), window_(application, "C3EventAlert") {
  window_.closeButton().setTitle(localizedString("Close"));
  window_.closeButton().setAction([this] { closeAlert(); });
}

C3EventAlertController::~C3EventAlertController() = default;

// The result is still a format: its one %@ stays open until display fills in the process list.
// Only a count of exactly 1 gets the singular wording.
std::string C3EventAlertController::messageForAlertCount(size_t count) {
  const std::string format =
      count == 1 ? localizedString(
                       "The Quarix Firewall has detected suspicious network activity C2/Generic-C from the following "
                       "process:\n%@\n\nYou may want to stop the above process using Activity Monitor.\n")
                 : localizedString(
                       "The Quarix Firewall has detected suspicious network activity C2/Generic-C from the following "
                       "processes:\n%@\n\nYou may want to stop the above processes using Activity Monitor.\n");
  return format + localizedString("For further information see ") + c2ArticleIdentifier() + ".";
}

void C3EventAlertController::displayAlertForEvents(platform::Array events) {
  std::weak_ptr<int> alive = alive_;
  application_.runLoop().ref().post([this, alive, events = std::move(events)] {
    // The raw `this` may dangle by the time the loop runs this, so it is used only after the weak
    // pointer shows the controller still exists.
    if (alive.lock()) display(events);
  });
}

void C3EventAlertController::display(const platform::Array& events) {
  if (!window_.window().isVisible()) alertList_.clear();
  // Events equal to one already listed are skipped, so a repeated report neither adds a line nor
  // raises the count.
  for (const auto& event : events)
    if (std::find(alertList_.begin(), alertList_.end(), event) == alertList_.end()) alertList_.push_back(event);
  titleString_ = localizedString("Suspicious Network Activity");
  window_.window().setTitle(titleString_);
  // The wording follows the full count, not the lines shown: five events give the plural text,
  // three bullets and a log line saying 3 out of 5.
  const std::string format = messageForAlertCount(alertList_.size());
  messageList_.clear();
  const size_t listed = std::min(kListedEvents, alertList_.size());
  for (size_t i = 0; i < listed; ++i) {
    const auto* path = alertList_[i].find("path");
    messageList_ += platform::text::formatString("\n\t• %@", {path ? path->stringValue() : std::string()});
  }
  log_(kC2LogTag, platform::text::formatString("Displaying alert for %d out of %d C3 events",
                                               {static_cast<std::int64_t>(listed),
                                                static_cast<std::int64_t>(alertList_.size())}));
  log_(kC2LogTag, "Full list of events: " + platform::Value(alertList_).description());
  auto inserted = formatInserting(format, {messageList_}, 0);
  bodyString_ = std::move(inserted.text);
  listRange_ = inserted.range;
  if (!titleString_.empty() && !bodyString_.empty()) {
    refreshWindow();
    window_.show();
  }
}

void C3EventAlertController::refreshWindow() {
  if (titleString_.empty() || bodyString_.empty()) return;
  auto message = AlertWindow::appendMessage(bodyString_, std::nullopt);
  // Both ranges are measured in bodyString_ but applied to the message, so the message must keep
  // the body's offsets.
  addLink(message, findOutside(bodyString_, c2ArticleIdentifier(), listRange_), c2ArticleLink());
  addLink(message, findOutside(bodyString_, kC2DetectionName, listRange_),
          QMEHyperLink::threatDescriptionLink(kC2DetectionName));
  window_.setTexts(titleString_, message);
}

void C3EventAlertController::closeAlert() {
  textBody_.clear();
  bodyString_.clear();
  titleString_.clear();
  window_.close();
}

}  // namespace uiserver
