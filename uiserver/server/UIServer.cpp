/*
 * Builds the tray's parts at start-up and ties them together with callbacks. Alerts and the
 * on-access monitor report to the menu icon's model, menu actions go to the launcher, and file
 * names from the services entry go to the item scans. Callbacks from other threads are posted to
 * the run loop with a weak pointer to self_, so late ones do nothing once the server is gone.
 * backgroundServiceDidFinishLaunching must run before the accessors and most actions are used,
 * since it creates the objects they dereference.
 */
#include "uiserver/server/UIServer.h"

#include <pwd.h>
#include <unistd.h>

#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatusProtocol.h"
#include "uiserver/launcher/QUMAboutPanelInfo.h"
#include "uiserver/monitor/FreshetMonitorCtrl.h"
#include "uiserver/statuslink/FRAlert.h"

namespace uiserver {

namespace {

std::string loginName() {
  const passwd* entry = ::getpwuid(::getuid());
  // A user without a password entry is named by number, for example "501".
  return entry && entry->pw_name ? entry->pw_name : std::to_string(::getuid());
}

// The service's client on its connection.
class XpcOnAccessStatusSource : public OnAccessStatusSource {
 public:
  explicit XpcOnAccessStatusSource(const platform::xpc::RemoteObjectProxy& proxy)
      : client_(QMEOnAccessStatusClient::attach(proxy)) {}
  void receiveOnAccessStatus(std::function<void(bool)> reply) override {
    client_->receiveOnAccessStatus(std::move(reply));
  }
  void registerOnAccessStatusHandler(std::function<void(bool)> handler) override {
    client_->registerOnAccessStatusHandler(std::move(handler));
  }

 private:
  std::shared_ptr<QMEOnAccessStatusClient> client_;
};

}  // namespace

// Members are initialised in the order the class declares them, so application_ and log_ are ready
// when launcher_ takes them. An empty log or xpc in the setup is replaced by the default.
UIServer::UIServer(Setup setup)
    : application_(setup.application),
      preferences_(setup.preferences),
      log_(setup.log ? std::move(setup.log) : diagnosticsAlertLog()),
      xpc_(setup.xpc ? std::move(setup.xpc) : foundation::QMEXPCClientHelper::create()),
      launcher_(application_.workspace(), std::move(setup.mainApplication), distributedPoster(), log_) {}

UIServer::~UIServer() { stop(); }

bool UIServer::backgroundServiceDidFinishLaunching() {
  platform::RunLoop& loop = application_.runLoop();
  auto& center = platform::DistributedNotificationCenter::shared();
  common_ = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
  scans_ = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);

  // The on-access alert panel and the command-and-control controller, with
  // the device-control client and its alert; then the alert settings.
  router_ = std::make_unique<AlertRouter>(AlertRouter::Setup{
      application_, vvf_, configdAlertSettings(), xpcC2Redeemer(xpc_),
      [this](bool detected) {
        // The router is built before the item, so an early call finds menuIcon_ null and is
        // dropped.
        if (menuIcon_) menuIcon_->model().updateThreatStatus(detected);
      },
      [this] { displayQuarantineManager(); }, systemHiddenFileCheck(), log_});
  router_->getAlertPreferences();
  router_->registerObservers();
  onAccess_ = std::make_unique<OnAccessStatusMonitor>(
      loop, [this](std::int32_t status) {
        // The hand-over runs on this thread too, so no icon update meets it halfway.
        if (menuIcon_) menuIcon_->model().updateICStatus(status);
      },
      log_);
  // Passing the loop has the notification handled there, as the monitor requires. onAccess_ is
  // made first because the handler dereferences it.
  onAccessObserver_ = center.addObserver(
      platform::NotificationFilter(kOnAccessStatusNotification),
      [this](const platform::Notification& n) { onAccess_->handleOnAccessStatusChange(n); },
      &loop);
  application_.session().setBecameActiveHandler([this] { userSwitchHandler(); });

  // The item, shown or not as the preferences say, and its notifications.
  autoUpdateController_ = std::make_unique<QUMAutoUpdateController>(
      applicationAlertPort(application_), [] { platform::DistributedNotificationCenter::shared().post(kAUWindowShow); });
  // The monitor window comes from a factory, so the icon can ask for it later instead of having it
  // built here.
  menuIcon_ = std::make_unique<HandleMenuIcon>(
      application_, *this, *autoUpdateController_, [this](HandleMenuIcon& owner) -> std::unique_ptr<FRMonitorWindow> {
        return std::make_unique<FreshetMonitorCtrl>(application_, owner, preferences_);
      });
  menuNotifications_ = std::make_unique<MenuIconNotifications>(
      menuIcon_->model(), preferences_,
      MenuIconNotifications::Actions{
          [](const std::string& name) { platform::DistributedNotificationCenter::shared().post(name); },
          [this](bool toggle) { menuIcon_->openFRMonitor(toggle); }});
  // Observers are in place before start. The sync after it then brings the status item in line
  // with whatever the model shows by that time.
  observeMenuNotifications();
  menuNotifications_->start();
  syncStatusItem();

  // The status watch on the update daemon.
  handOver_ = std::make_unique<FRStatusHandOver>(
      loop.ref(), [this](const frprotocol::FRStatusRecord& body) { menuIcon_->model().updateFRStatus(body); });
  // The thread is given the hand-over, so that must exist first. Records go from the thread
  // through the hand-over to the model on the loop.
  statusThread_ = std::make_unique<FRStatusThread>(*handOver_, FRStatusThread::Options{});
  statusThread_->start();

  helmConfig_ = QAVGlobalSettingsClient::helmSettingsClientWithDelegate(this);
  // Records the login name now; the same handler runs again when the session becomes active or the
  // settings server restarts.
  userSwitchHandler();

  // The services entry, after this user's leftover item scans are gone.
  serviceManager_ = std::make_unique<QMEServiceManagerClient>();
  itemScans_ = std::make_unique<FinderItemScans>(
      application_, *scans_,
      FinderItemScanPartners{
          [this](const std::string& identifier) { return serviceManager_->launchScanWithIdentifier(identifier); },
          {},
          [](const std::string& name, const platform::Value& info) {
            platform::DistributedNotificationCenter::shared().post(name, {}, info);
          },
          [this] { displayQuarantineManager(); },
          isOwnRegularFile,
          {}});
  // Done before the services entry is opened, so the clean-up can't meet scans that were just
  // requested through it.
  itemScans_->removeOldFinderItemScans();
  services_ = std::make_unique<FinderItemScanService>([this](const std::vector<std::string>& paths) { scanFiles(paths); });
  const bool serving = services_->serve(loop);
  // Not fatal: start-up carries on, and the false result tells the caller.
  if (!serving) log_(kUiServerLogTag, "the services entry's name is held by another tray");

  xpc_->connectService(kC2EventDetailsService, c2EventDetailsInterface(),
                       [](const std::optional<platform::xpc::RemoteObjectProxy>&) {});
  // Sets status 1 and starts the 60-second timer before connecting. A connection that succeeds in
  // time cancels the timer; otherwise the status turns to 2.
  onAccess_->start();
  connectOnAccessStatus();
  return serving;
}

void UIServer::syncStatusItem() {
  // The notifications show and hide the model's item; the status item follows.
  const bool shown = menuIcon_->model().isIconDisplayed();
  // Acts just when the two disagree, so repeated calls don't display or hide the item twice.
  if (shown && !menuIcon_->statusItem()) menuIcon_->display();
  if (!shown && menuIcon_->statusItem()) menuIcon_->hide();
}

void UIServer::MenuExecutor::execute(std::function<void()> work) {
  std::weak_ptr<UIServer*> weak = server_.self_;
  server_.application_.runLoop().post([weak, work = std::move(work)] {
    work();
    // Runs after the work because the work may have changed whether the model's icon is displayed.
    // The weak pointer is locked here, as the server may have gone while this waited in the queue.
    if (auto self = weak.lock()) (*self)->syncStatusItem();
  });
}

void UIServer::observeMenuNotifications() {
  menuObservers_ = menuNotifications_->observe(platform::DistributedNotificationCenter::shared(), &menuExecutor_);
}

void UIServer::connectOnAccessStatus() {
  std::weak_ptr<UIServer*> weak = self_;
  platform::RunLoopRef loop = application_.runLoop().ref();
  xpc_->connectService(kOnAccessStatusServiceName, onAccessStatusInterface(),
                       [weak, loop](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                         // Stays null when there is no proxy. connectionChanged takes that as a
                         // lost service, sets the status to 1 and restarts the timer.
                         std::shared_ptr<OnAccessStatusSource> source;
                         if (proxy) source = std::make_shared<XpcOnAccessStatusSource>(*proxy);
                         // The connection callback can come on another thread, so the monitor is
                         // touched only inside this posted step.
                         loop.post([weak, source] {
                           if (auto self = weak.lock()) (*self)->onAccess_->connectionChanged(source);
                         });
                       });
}

void UIServer::applicationWillTerminate() {
  preferences_.setInteger("displayFRMonitor", 0);
  preferences_.setInteger("quitForUpdate", 0);
  preferences_.synchronize();
}

// The destructor calls this too, perhaps after an explicit stop or without any start-up, hence the
// null checks.
void UIServer::stop() {
  // First: its restart notification arrives on another thread and reaches this object.
  helmConfig_.reset();
  if (statusThread_) statusThread_->stop();
  if (handOver_) handOver_->open();
  if (xpc_) {
    xpc_->disconnectService(kOnAccessStatusServiceName);
    xpc_->disconnectService(kC2EventDetailsService);
  }
  services_.reset();
}

void UIServer::scanLocalDrives() { launcher_.launchWithArgument(kQMEQuarixVidaVavazStartDefaultScan); }
void UIServer::displayApplicationPreferences() { launcher_.launchWithArgument(kQMEQuarixVidaVavazOpenPreferencesWindow); }
void UIServer::displayQuarantineManager() { launcher_.launchWithArgument(kQMEQuarixVidaVavazOpenQuarantineWindow); }
void UIServer::displayScanWindow() { launcher_.launchWithArgument(kQMEQuarixVidaVavazOpenScanWindow); }

// Needs common_, which start-up creates. The application is activated first so that the panel
// opens in front of other programs.
void UIServer::displayAboutPanel() {
  application_.activateIgnoringOtherApps(true);
  application_.orderFrontStandardAboutPanel(QUMAboutPanelInfo::aboutPanelInfo(
      application_.isOptionKeyDown(), common_->versionDictionary(), application_.images()));
}

std::string UIServer::logFilePath() {
  const platform::Value path = common_->stringForKey("LogFilePath");
  // A missing setting or one of another type gives an empty path.
  return path.isString() ? *path.asString() : std::string();
}

void UIServer::diagnostics(const std::string& line) { log_(kUiServerLogTag, line); }

void UIServer::globalSettingsServerDidRestart(QAVGlobalSettingsClient&) {
  // Told on the notification's thread; the client is used on the main thread.
  std::weak_ptr<UIServer*> weak = self_;
  // Posting also covers a restart told during shutdown: self_ is the last member declared, so it
  // is destroyed first and the lock fails before the other members go.
  application_.runLoop().ref().post([weak] {
    if (auto self = weak.lock()) (*self)->userSwitchHandler();
  });
}

void UIServer::userSwitchHandler() {
  // helmConfig_ is null before start-up creates it and again after stop, and a session change can
  // still arrive then.
  if (helmConfig_) helmConfig_->setObject(platform::Value(loginName()), kLastLoggedInUserKey, platform::Value(kGuiSender));
}

void UIServer::scanFiles(const std::vector<std::string>& paths) { itemScans_->scanFiles(paths); }

}  // namespace uiserver
