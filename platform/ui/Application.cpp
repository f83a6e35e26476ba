/*
 * Keeps the alerts that wait for an answer and passes them to the toolkit when a backend is set.
 * Modal alerts and sheets both go through present(), which lists the alert and gives it a peer;
 * respond() later takes it off the list and runs its completion.
 */
#include "platform/ui/Application.h"

#include <algorithm>

#include "platform/ui/Window.h"

namespace platform::ui {

PendingAlert::PendingAlert(Application& application, Alert alert, Window* window,
                           std::function<void(int)> completion)
    : application_(application), alert_(std::move(alert)), window_(window), completion_(std::move(completion)) {}

// An unknown code returns before answered_ is set, so the alert can still be answered. The flag is
// set before anything else is called, which makes a nested respond() harmless.
void PendingAlert::respond(int returnCode) {
  if (answered_) return;
  const bool known = std::any_of(alert_.buttons.begin(), alert_.buttons.end(),
                                 [&](const Alert::ButtonSpec& b) { return b.returnCode == returnCode; });
  if (!known) return;
  answered_ = true;
  // Kept alive for the call: the list drops it and the completion may show another.
  auto keep = [&]() -> std::shared_ptr<PendingAlert> {
    for (auto& p : application_.pending_)
      if (p.get() == this) return p;
    return nullptr;
  }();
  // The alert leaves the list before the completion runs, so the completion finds it gone from
  // pendingAlerts().
  auto completion = std::move(completion_);
  application_.answered(this);
  if (peer_) peer_->changed();
  if (completion) completion(returnCode);
}

// When two buttons share a title, the first one answers.
void PendingAlert::clickButton(const std::string& title) {
  for (const auto& button : alert_.buttons) {
    if (button.title == title) {
      respond(button.returnCode);
      return;
    }
  }
}

Application::Application(RunLoop& loop, Services services) : loop_(loop), services_(std::move(services)) {}

Application::~Application() = default;

unsigned Application::modifierFlags() const {
  return services_.modifiers ? services_.modifiers->modifierFlags() : 0;
}

std::shared_ptr<PendingAlert> Application::present(Alert alert, Window* window,
                                                   std::function<void(int)> completion) {
  auto pending = std::make_shared<PendingAlert>(*this, std::move(alert), window, std::move(completion));
  // Listed before the peer is made, so the backend already finds it among the pending alerts.
  pending_.push_back(pending);
  if (backend_) pending->setPeer(backend_->alertPeer(*pending));
  return pending;
}

std::shared_ptr<PendingAlert> Application::runAlert(Alert alert, std::function<void(int)> completion) {
  return present(std::move(alert), nullptr, std::move(completion));
}

std::shared_ptr<PendingAlert> Application::beginSheet(Window& window, Alert alert,
                                                      std::function<void(int)> completion) {
  return present(std::move(alert), &window, std::move(completion));
}

void Application::answered(PendingAlert* alert) {
  std::erase_if(pending_, [&](const std::shared_ptr<PendingAlert>& p) { return p.get() == alert; });
}

// Dropped sheets do not run their completion. Modal alerts have a null window and stay.
void Application::forgetWindow(const Window* window) {
  std::erase_if(pending_, [&](const std::shared_ptr<PendingAlert>& p) { return p->window() == window; });
}

void Application::orderFrontStandardAboutPanel(AboutPanelOptions options) {
  // Stored first, because the backend is given a reference to the stored options.
  aboutPanel_ = std::move(options);
  if (backend_) backend_->showAboutPanel(*aboutPanel_);
}

void Application::activateIgnoringOtherApps(bool) { ++activations_; }

}  // namespace platform::ui
