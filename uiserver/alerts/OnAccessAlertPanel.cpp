/*
 * Shows on-access detections in one window, naming the first threat and switching to a plain count
 * for later ones. displayAlertForThreat drops records for unreadable files and threats already
 * seen, composes title and body, and passes them through showWindow to refreshWindow, which links
 * the threat name. threatCount_ decides between name and count; it restarts on either button and
 * on the timer, whereas threatsSeen_ is emptied by the timer alone.
 */
#include "uiserver/alerts/OnAccessAlertPanel.h"

#include <unistd.h>

#include "foundation/vvf/QuarixVVF.h"
#include "platform/text/Format.h"
#include "platform/text/Localization.h"
#include "uiserver/hyperlink/QMEHyperLink.h"

namespace uiserver {

using platform::text::localizedString;

namespace {

constexpr const char* kQuarantineButton = "quarantineButton";
// Stands for the inserted argument while formatting: no translation holds it.
constexpr char kMarker = '\x1f';

std::string text(const platform::Value& record, std::string_view key) {
  const auto* value = record.find(key);
  return value ? value->stringValue() : std::string();
}

}  // namespace

// A file that no longer exists is not hidden, so a threat already removed from disk is still
// reported; nor is an empty path.
HiddenFileCheck systemHiddenFileCheck() {
  return [](const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK) != 0;
  };
}

// Formats with a one-character marker in place of the argument, then swaps the real text in, so
// its position is known even if the same words occur earlier. For "'%@' %@ has been detected" with
// "Virus/Spyware" and "Virus" at index 1, the marker lands at 16 and the range is {16, 5}, where a
// search for "Virus" would have stopped at 1. An index past the arguments throws from at().
InsertedText formatInserting(std::string_view format, std::vector<std::string> arguments, size_t index) {
  const std::string inserted = arguments.at(index);
  arguments[index] = std::string(1, kMarker);
  std::vector<platform::text::FormatArgument> values(arguments.begin(), arguments.end());
  InsertedText result{platform::text::formatString(format, values)};
  const size_t at = result.text.find(kMarker);
  if (at == std::string::npos) return result;
  result.text.replace(at, 1, inserted);
  result.range = {at, inserted.size()};
  return result;
}

// `vvf` is kept by reference and must outlive the panel. quarantine_ is made inside window_, so
// window_ has to stay declared before it.
OnAccessAlertPanel::OnAccessAlertPanel(platform::ui::Application& application, const foundation::QuarixVVF& vvf,
                                       HiddenFileCheck hidden)
    : window_(application, "QAVThreatAlert"),
      quarantine_(&window_.window().add<platform::ui::Button>(kQuarantineButton,
                                                              platform::ui::makeRect(170, 12, 190, 28))),
      vvf_(vvf),
      hidden_(std::move(hidden)),
      preferredLanguage_(localizedString("kPreferredVvfLanguage")) {
  window_.closeButton().setAction([this] { closeAlert(); });
  quarantine_->setAction([this] { openQM(); });
  cleanupTimer_ = application.runLoop().addTimer(kCleanupInterval, true, [this] { resetThreatsSeen(); });
}

void OnAccessAlertPanel::displayAlertForThreat(const platform::Value& threat,
                                               const std::optional<std::string>& alertMessage) {
  // A number or a text; a record without one cannot be remembered and is
  // shown every time.
  const auto* idValue = threat.find("ThreatId");
  std::optional<std::string> threatId;
  if (idValue && (idValue->isString() || idValue->isNumber())) threatId = idValue->stringValue();
  const std::string threatName = text(threat, "ThreatName");
  // The last entry of the action list counts; a missing or empty list leaves 0, which is handled
  // below like a recorded 0.
  int action = 0;
  if (const auto* actions = threat.find("Actions"); actions && actions->isArray() && actions->count() > 0)
    action = actions->arrayValue().back().intValue();
  std::string path;
  if (const auto* components = threat.find("ThreatComponents");
      components && components->isArray() && components->count() > 0)
    path = text(components->arrayValue().front(), "FilePath");

  // Checked before the threat is remembered, so a hidden detection neither enters threatsSeen_ nor
  // raises the count.
  if (hidden_ && hidden_(path)) return;
  if (threatId) {
    // A repeat leaves window and count alone and only runs the icon callback.
    if (threatsSeen_.count(*threatId) != 0) {
      invoke(resetIconInvocation_);
      return;
    }
    threatsSeen_.insert(*threatId);
  }
  const auto* cleanupValue = threat.find("OnAccessCleanupStarted");
  const bool cleanup = cleanupValue && cleanupValue->boolValue();
  const auto* classValue = threat.find("ThreatClass");
  const int threatClass = classValue ? classValue->intValue() : 0;
  window_.window().setTitle(localizedString("Quarix Anti-Virus"));
  std::string title = localizedString("Threat detected by Quarix");

  // Holds the count before this threat: 0 for the first, which is named. For the second it is 1
  // while threatCount_ is already 2, and the body says 2 threats.
  const std::uint64_t shown = threatCount_++;
  std::string body;
  if (shown > 0) {
    // An empty threat name is what keeps refreshWindow from adding a link to the counting text.
    threatString_.clear();
    threatRange_ = platform::text::kNotFoundRange;
    body = platform::text::formatString(localizedString("%d threats have been detected"),
                                        {static_cast<std::int64_t>(threatCount_)});
    quarantine_->setEnabled(action != 1 && action != 3 && action != 8);
  } else {
    threatString_ = threatName;
    InsertedText inserted;
    if (threatClass == 4) {
      const std::string kind = localizedString("Adware or PUA");
      title = localizedString("Adware or PUA detected by Quarix Anti-Virus");
      const auto* subtype = threat.find("ThreatSubTypeNum");
      const std::string subtypeName =
          vvf_.findTranslationForSubtype(subtype ? subtype->stringValue() : std::string(), preferredLanguage_);
      // Index 1 is the threat name, the argument whose place is recorded for the link.
      inserted = formatInserting(localizedString("%@ %@ (%@) has been blocked and listed in Quarantine Manager"),
                                 {kind, threatName, subtypeName}, 1);
    } else {
      const std::string kind = localizedString("Virus/Spyware");
      inserted = formatInserting(localizedString("'%@' %@ has been detected"), {kind, threatName}, 1);
      // These endings go after the recorded name, so its range stays valid.
      if (action == 0) {
        if (cleanup)
          inserted.text += ".\n" + localizedString("Cleanup will be performed automatically.");
        else
          inserted.text += localizedString(" and moved to quarantine");
      }
    }
    body = std::move(inserted.text);
    threatRange_ = inserted.range;
  }
  titleString_ = std::move(title);
  bodyString_ = std::move(body);
  customMessage_ = alertMessage;
  quarantine_->setTitle(localizedString("Open Quarantine Manager…"));
  window_.closeButton().setTitle(localizedString("Close"));
  if (!titleString_.empty() && !bodyString_.empty()) showWindow();
}

void OnAccessAlertPanel::refreshWindow() {
  if (titleString_.empty() || bodyString_.empty()) return;
  auto message = AlertWindow::appendMessage(bodyString_, customMessage_);
  if (!threatString_.empty()) addLink(message, threatRange_, QMEHyperLink::threatDescriptionLink(threatString_));
  window_.setTexts(titleString_, message);
}

void OnAccessAlertPanel::showWindow() {
  refreshWindow();
  window_.show();
}

// The count restarts, so the next new threat is named again. threatsSeen_ is kept, so closing the
// window does not bring the same threat back before the timer clears it.
void OnAccessAlertPanel::closeAlert() {
  bodyString_.clear();
  titleString_.clear();
  invoke(resetIconInvocation_);
  threatCount_ = 0;
  window_.close();
}

void OnAccessAlertPanel::openQM() {
  bodyString_.clear();
  titleString_.clear();
  // Opens the quarantine view through the callback, then finishes as closeAlert does.
  invoke(quarantineInvocation_);
  invoke(resetIconInvocation_);
  threatCount_ = 0;
  window_.close();
}

// Clears the whole set at once, not by age: a threat shown ten seconds before the tick may be
// shown again right after it. With the count at 0, the next threat is named even if the window is
// still open.
void OnAccessAlertPanel::resetThreatsSeen() {
  threatsSeen_.clear();
  threatCount_ = 0;
}

}  // namespace uiserver
