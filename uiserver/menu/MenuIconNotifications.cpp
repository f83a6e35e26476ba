/*
 * Connects the menu icon model to the preferences and to notifications from other processes.
 * `start` decides from the stored preferences whether the item appears, and `observe` registers
 * the handlers that later show, hide or report it, open the update window or pass on scan
 * progress. Showing and hiding also store the choice, so the next `start` follows it. Whoever asks
 * or commands gets the resulting state back as a posted notification.
 */
#include "uiserver/menu/MenuIconNotifications.h"

#include "platform/ui/TrustedPoster.h"

namespace uiserver {

namespace {

// A missing key counts as false, so a sender need only include the flags that are set.
bool flag(const platform::Notification& notification, std::string_view key) {
  const platform::Value* value = notification.userInfo.find(key);
  return value && value->boolValue();
}

}  // namespace

MenuIconNotifications::MenuIconNotifications(MenuIconModel& model, platform::ui::UserPreferences& preferences,
                                             Actions actions)
    : model_(model), preferences_(preferences), actions_(std::move(actions)) {}

void MenuIconNotifications::post(const char* name) {
  if (actions_.post) actions_.post(name);
}

void MenuIconNotifications::start() {
  const std::optional<bool> displayMenuIcon = preferences_.boolForKey("displayMenuIcon");
  // With no stored preference the item is shown.
  if (displayMenuIcon.value_or(true)) {
    if (preferences_.boolForKey("quitForUpdate").value_or(false)) {
      // Cleared and written out before anything is shown, so the flag works for one start only and
      // the monitor window is not reopened at the next.
      preferences_.setBool("quitForUpdate", false);
      preferences_.synchronize();
      model_.display();
      if (preferences_.boolForKey("displayFRMonitor").value_or(false) && actions_.openFRMonitor) {
        actions_.openFRMonitor(false);
      }
    } else {
      model_.display();
    }
    post(kMenuIconShown);
  } else {
    post(kMenuIconHidden);
  }
}

std::vector<platform::ObserverToken> MenuIconNotifications::observe(platform::DistributedNotificationCenter& center,
                                                                    platform::Executor* executor) {
  using Handler = void (MenuIconNotifications::*)(const platform::Notification&);
  const std::pair<const char*, Handler> handlers[] = {
      {kMenuIconQuery, &MenuIconNotifications::queryIcon},   {kMenuIconShow, &MenuIconNotifications::showIcon},
      {kMenuIconHide, &MenuIconNotifications::hideIcon},     {kAUWindowShow, &MenuIconNotifications::showAUWindow},
      {kScanProgress, &MenuIconNotifications::progress},
  };
  std::vector<platform::ObserverToken> tokens;
  for (const auto& entry : handlers) {
    const Handler handler = entry.second;
    // The handlers hold a bare `this`, so the object has to outlive the returned tokens.
    tokens.push_back(center.addObserver(
        platform::NotificationFilter(entry.first),
        [this, handler](const platform::Notification& notification) { (this->*handler)(notification); }, executor));
  }
  return tokens;
}

// Answers any sender, since it only reports the state and changes nothing.
void MenuIconNotifications::queryIcon(const platform::Notification&) {
  post(model_.isIconDisplayed() ? kMenuIconShown : kMenuIconHidden);
}

void MenuIconNotifications::showIcon(const platform::Notification& notification) {
  if (!platform::ui::isTrustedPoster(notification)) return;
  // Displaying again would clear a threat being shown, so an item already there is left alone. The
  // answer and the preference still follow.
  if (!model_.isIconDisplayed()) model_.display();
  post(kMenuIconShown);
  preferences_.setBool("displayMenuIcon", true);
  preferences_.synchronize();
}

void MenuIconNotifications::hideIcon(const platform::Notification& notification) {
  // A poster that fails the check gets no answer, and neither the item nor the preference changes.
  if (!platform::ui::isTrustedPoster(notification)) return;
  model_.hide();
  post(kMenuIconHidden);
  preferences_.setBool("displayMenuIcon", false);
  preferences_.synchronize();
}

void MenuIconNotifications::showAUWindow(const platform::Notification& notification) {
  if (!platform::ui::isTrustedPoster(notification)) return;
  // False means open only: a window already shown stays open instead of being toggled.
  if (actions_.openFRMonitor) actions_.openFRMonitor(false);
}

void MenuIconNotifications::progress(const platform::Notification& notification) {
  // All four flags go on together; the model settles which one counts when several are set.
  model_.progress(flag(notification, "Counting"), flag(notification, "Scanning"), flag(notification, "Finished"),
                  flag(notification, "Aborted"));
}

}  // namespace uiserver
