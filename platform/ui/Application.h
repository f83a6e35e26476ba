#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/text/AttributedText.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Image.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/Peer.h"
#include "platform/ui/Services.h"
#include "platform/ui/Workspace.h"

// The windowing layer of one program: the injected host services, the
// alerts waiting for an answer, the About panel and the program's
// activation. Main thread only, as every object of this layer.
namespace platform::ui {

class Window;
class StatusItem;
class Application;

// An alert shown and not answered yet: application-modal, or a sheet on a
// window. `respond` answers it once (a user's click through the peer, or a
// test); later answers are ignored.
class PendingAlert {
 public:
  PendingAlert(Application& application, Alert alert, Window* window, std::function<void(int)> completion);
  const Alert& alert() const { return alert_; }
  // The window the sheet belongs to; none for an application-modal alert.
  Window* window() const { return window_; }
  bool isAnswered() const { return answered_; }
  // Answers with a return code; a code none of the buttons has is ignored.
  void respond(int returnCode);
  // Answers as a click on the button of that title (nothing when none has it).
  void clickButton(const std::string& title);
  void setPeer(std::unique_ptr<Peer> peer) { peer_ = std::move(peer); }

 private:
  Application& application_;
  Alert alert_;
  Window* window_;
  std::function<void(int)> completion_;
  bool answered_ = false;
  std::unique_ptr<Peer> peer_;
};

// The standard About panel's contents.
struct AboutPanelOptions {
  std::string applicationName;
  text::AttributedText credits;
  std::string applicationVersion;
  std::string version;
  std::optional<Image> applicationIcon;
};

// The toolkit: makes the peers that show model objects. The Qt adapter is
// the one implementation; without one, the model runs alone.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::unique_ptr<Peer> windowPeer(Window& window) = 0;
  virtual std::unique_ptr<Peer> statusItemPeer(StatusItem& item) = 0;
  virtual std::unique_ptr<Peer> alertPeer(PendingAlert& alert) = 0;
  virtual void showAboutPanel(const AboutPanelOptions& options) = 0;
};

struct Services {
  std::shared_ptr<ModifierSource> modifiers;
  std::shared_ptr<TextMeasurer> measurer;
  std::shared_ptr<ScreenSource> screens;
  std::shared_ptr<ImageLibrary> images;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<SessionActivity> session;
};

class Application {
 public:
  Application(RunLoop& loop, Services services);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  RunLoop& runLoop() const { return loop_; }
  unsigned modifierFlags() const;
  bool isOptionKeyDown() const { return (modifierFlags() & kAlternateKeyMask) != 0; }
  const TextMeasurer& measurer() const { return *services_.measurer; }
  std::vector<Rect> screenFrames() const { return services_.screens->screenFrames(); }
  Rect mainScreenFrame() const { return screenFrames().front(); }
  const ImageLibrary& images() const { return *services_.images; }
  Workspace& workspace() const { return *services_.workspace; }
  SessionActivity& session() const { return *services_.session; }

  // The toolkit, set once before model objects are made (objects made
  // earlier stay without a peer).
  void setBackend(Backend* backend) { backend_ = backend; }
  Backend* backend() const { return backend_; }

  // An application-modal alert; `completion` gets the return code.
  std::shared_ptr<PendingAlert> runAlert(Alert alert, std::function<void(int)> completion);
  // A sheet on a window (see Window::beginSheet).
  std::shared_ptr<PendingAlert> beginSheet(Window& window, Alert alert, std::function<void(int)> completion);
  // Alerts and sheets not answered yet, oldest first.
  const std::vector<std::shared_ptr<PendingAlert>>& pendingAlerts() const { return pending_; }

  void orderFrontStandardAboutPanel(AboutPanelOptions options);
  const std::optional<AboutPanelOptions>& aboutPanel() const { return aboutPanel_; }

  // Bringing the program to the front is only recorded: a desktop without
  // the concept decides focus itself.
  void activateIgnoringOtherApps(bool ignoring);
  int activationCount() const { return activations_; }

 private:
  friend class PendingAlert;
  std::shared_ptr<PendingAlert> present(Alert alert, Window* window, std::function<void(int)> completion);
  void answered(PendingAlert* alert);
  friend class Window;
  // A window going away takes its unanswered sheets with it.
  void forgetWindow(const Window* window);

  RunLoop& loop_;
  Services services_;
  Backend* backend_ = nullptr;
  std::vector<std::shared_ptr<PendingAlert>> pending_;
  std::optional<AboutPanelOptions> aboutPanel_;
  int activations_ = 0;
};

}  // namespace platform::ui
