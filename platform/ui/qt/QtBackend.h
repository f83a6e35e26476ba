#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "platform/ui/Application.h"

class QMessageBox;
class QSystemTrayIcon;

// The Qt 6 Widgets toolkit behind the windowing layer: a top-level widget per
// window with a child per control, a tray icon with a context menu per
// status item, a message box per alert (window-modal for a sheet) and a
// message box for the About panel. Peers read the model's whole state on
// every change; what a user does goes back into the model. Main thread only.
namespace platform::ui::qt {

class QtBackend : public Backend {
 public:
  explicit QtBackend(Application& application);
  ~QtBackend() override;

  std::unique_ptr<Peer> windowPeer(Window& window) override;
  std::unique_ptr<Peer> statusItemPeer(StatusItem& item) override;
  std::unique_ptr<Peer> alertPeer(PendingAlert& alert) override;
  void showAboutPanel(const AboutPanelOptions& options) override;

  // The widget showing a model window (tests, and the parent of its sheets).
  QWidget* widgetOf(const Window& window) const;
  QSystemTrayIcon* trayOf(const StatusItem& item) const;
  QWidget* aboutPanel() const;

  Application& application() const { return application_; }

 private:
  friend class QtWindowPeer;
  friend class QtStatusItemPeer;
  Application& application_;
  std::map<const Window*, QWidget*> windows_;
  std::map<const StatusItem*, QSystemTrayIcon*> trays_;
  QPointer<QMessageBox> about_;
};

}  // namespace platform::ui::qt
