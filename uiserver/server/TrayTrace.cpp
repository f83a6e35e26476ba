/*
 * Polls the server's visible state and prints a line when a named value differs from the one
 * remembered in shown_. The timer calls look, which turns each part of the interface into text,
 * and show flattens, compares and prints it. look dereferences parts that UIServer makes during
 * start-up, so the loop must not reach it before then.
 */
#include "uiserver/server/TrayTrace.h"

#include "uiserver/server/UIServer.h"

namespace uiserver {

TrayTrace::TrayTrace(platform::RunLoop& loop, UIServer& server, Printer print)
    : server_(server), print_(std::move(print)) {
  timer_ = loop.addTimer(std::chrono::milliseconds(100), true, [this] { look(); });
}

namespace {

// One line however many the text has.
std::string oneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // "a\nb\n" becomes "a / b": trailing breaks are dropped above, inner ones replaced here.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, " / ");
  return text;
}

// An animation's frames are one change, not eleven.
std::string iconName(const MenuIconChoice& choice) {
  if (choice.kind == MenuIconKind::Updating) return "updating (animated)";
  if (choice.kind == MenuIconKind::Scanning) return "scanning (animated)";
  return menuIconImageName(choice);
}

}  // namespace

void TrayTrace::show(const std::string& what, const std::string& text) {
  const std::string value = oneLine(text);
  // A name seen for the first time is printed whatever its value, so the first look also reports
  // "closed" and "hidden".
  auto [it, added] = shown_.try_emplace(what, value);
  if (!added && it->second == value) return;
  it->second = value;
  print_(what + ": " + value);
}

void TrayTrace::look() {
  HandleMenuIcon& item = server_.menuIcon();
  show("item", item.statusItem() ? "docked" : "hidden");
  show("icon", iconName(item.model().icon()));
  show("status", item.model().statusLine());
  show("tooltip", item.model().toolTip().value_or(""));
  show("on-access", std::to_string(server_.onAccessStatus().onAccessStatus()));
  AlertRouter& alerts = server_.alerts();
  const auto alert = [&](const char* name, AlertWindow& window) {
    show(name, window.window().isVisible() ? window.messageTitle().stringValue() + " | " +
                                                 window.messageBody().attributedStringValue().string()
                                           : "closed");
  };
  alert("on-access alert", alerts.onAccessAlertPanel().alertWindow());
  alert("device alert", alerts.deviceAlertController().alertWindow());
  alert("c2 alert", alerts.c3AlertController().alertWindow());
  // Counted before the window check, so a document without a window still uses up its number.
  int number = 0;
  for (const auto& document : server_.itemScans().documents()) {
    const std::string name = "scan " + std::to_string(++number);
    platform::ui::Window* window = document->window();
    if (!window) continue;
    std::string line = document->heading().stringValue();
    for (platform::ui::Label* label : {&document->fileProgress(), &document->scanLastRunDate(),
                                       &document->threatsFound(), &document->issuesFound()}) {
      // Hidden or empty labels are left out, which keeps stray separators off the line.
      if (!label->isHidden() && !label->stringValue().empty()) line += " | " + label->stringValue();
    }
    if (auto sheet = window->attachedSheet()) line += " | sheet: " + sheet->alert().messageText;
    show(name, window->isVisible() ? line : "closed");
  }
}

}  // namespace uiserver
