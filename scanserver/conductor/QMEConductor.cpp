// The conductor's set-up and configuration: creation, start and stop,
// switching protection on and off, the common settings it follows, the
// statistics timer and the information messages to the quarantine service.
#include "scanserver/conductor/QMEConductor.h"

#include <ctime>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/conductor/ConductorSettings.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kTag = "oas";

// Excluded for the superuser's processes only: the platform's own busy
// places (its paths, kept as they are).
constexpr const char* kRootExclusions[] = {
    "/.DocumentRevisions-V100/PerUID/",
    "/Volumes/*/.DocumentRevisions-V100/PerUID/",
    "/.MobileBackups/",
    "/Volumes/*/.MobileBackups/",
    "/private/var/vm/",
    "/usr/libexec/xpcproxy",
    "/private/var/db/dslocal/nodes/Default/users/",
    "/private/var/log/system.log",
};

// The settings whose change is acted on.
constexpr const char* kWatchedKeys[] = {
    "AutoLaunch",         "InArchives",        "ScanForPUA",         "LiveProtectionEnabled",
    "NetworkVolumes",     "AuthorizedPUAList", "ExcludedItem",       "EnableDisinfect",
    "NonDisinfectAction", "DisableOnAccessQM", "NonDisinfectFolder",
};

// The current time in the short time style and the date in the long style.
std::string switchMessage(const char* verb) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char time[32], date[64];
  // The "-" in the formats drops the leading zero, so nine o'clock reads "9:00 AM" and not "09:00
  // AM".
  std::strftime(time, sizeof time, "%-I:%M %p", &local);
  std::strftime(date, sizeof date, "%B %-d, %Y", &local);
  return std::string(verb) + " On-access protection within ScanD at " + time + " on " + date + "\n\n";
}

// A value that is no array gives an empty list, and items that are not strings are skipped; the
// order of the rest is kept.
std::vector<std::string> textsOf(const Value& array) {
  std::vector<std::string> texts;
  if (!array.isArray()) return texts;
  for (const Value& item : array.arrayValue())
    if (item.isString()) texts.push_back(*item.asString());
  return texts;
}

}  // namespace

// Construction takes two steps because `create` calls shared_from_this and weak_from_this, which
// work only once a shared_ptr owns the object.
std::shared_ptr<QMEConductor> QMEConductor::initWithQaviVersionProvider(
    std::weak_ptr<QMEQaviVersionInfoProvider> provider, std::shared_ptr<QMEScanSessionCreator> creator,
    Options options) {
  auto conductor =
      std::make_shared<QMEConductor>(Token{}, std::move(provider), std::move(creator), std::move(options));
  conductor->create();
  return conductor;
}

// Options left empty fall back to the process-wide objects. Only members are set here; whatever
// needs a weak reference to the conductor waits for `create`.
QMEConductor::QMEConductor(Token, std::weak_ptr<QMEQaviVersionInfoProvider> provider,
                           std::shared_ptr<QMEScanSessionCreator> creator, Options options)
    : provider_(std::move(provider)),
      scanSessionCreator_(std::move(creator)),
      mainLoop_(options.mainLoop ? *options.mainLoop : platform::RunLoop::main()),
      mainLoopRef_(mainLoop_.ref()),
      port_(options.port ? std::move(options.port) : platform::kext::systemKextPort()),
      status_(options.status ? std::move(options.status) : QMEOnAccessStatus::sharedStatus()),
      reporter_(options.reporter ? std::move(options.reporter) : QMEScanReport::defaultScanReporter()),
      signatureCheckOptions_(std::move(options.signatureCheck)) {}

void QMEConductor::create() {
  port_->setLog([](const std::string& line) { quarix_diagnostics(kTag, "%s", line.c_str()); });
  control_ = std::make_unique<QMEKextControl>(port_);

  auto initial = std::make_shared<Configuration>();
  initial->exclusions =
      std::make_shared<QMEExclusions>(QMEExclusions::List{platform::systemPath(kUpdaterCacheExclusion)});
  QMEExclusions::List root;
  for (const char* pattern : kRootExclusions) root.push_back(platform::systemPath(pattern));
  rootExclusions_ = std::make_unique<QMEExclusions>(root);

  cleanCache_ = QMECleanCache::initWithQaviVersionProvider(provider_);
  // The mask loaded with the cache says under which settings its files were found clean; the first
  // readConfiguration compares the current one with it. A mask still 0 here always leads to a
  // purge, as a computed mask has at least bit 3 or bit 4 set.
  std::uint32_t storedMask = 0;
  cleanCache_->loadFromFile(platform::systemPath(kCleanCachePath), &storedMask, cacheConsistencyHash_.data());
  configBitmask_ = storedMask;

  timeMachineObserver_ = std::make_unique<TimeMachineObserver>(timeMachineExclusions_, &mainLoop_);
  QMESignatureCheck::Options checkOptions = signatureCheckOptions_;
  // The signature check shares the conductor's loop unless the caller chose another for it.
  if (!checkOptions.mainLoop) checkOptions.mainLoop = &mainLoop_;
  signatureCheck_ = QMESignatureCheck::initWithDelegate(
      std::weak_ptr<QMESignatureCheckDelegate>(shared_from_this()), std::move(checkOptions));
  // readConfiguration starts from a copy of the current record, so one must be in place before the
  // call that ends this method.
  configuration_.store(std::move(initial));

  clientHelper_ = foundation::QMEXPCClientHelper::create();
  clientHelper_->connectService(kQuarantineServiceName, qmSessionInterface(),
                                [](const std::optional<platform::xpc::RemoteObjectProxy>&) {});
  status_->start();
  commonSettings_ = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(this);
  // The observer holds only a weak reference: its token is a member, and a strong one would keep
  // the conductor alive for good.
  std::weak_ptr<QMEConductor> weak = weak_from_this();
  settingsObserver_ = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
      [weak](const platform::Notification& notification) {
        if (auto self = weak.lock()) self->configurationChanged(notification);
      },
      &mainLoop_);
  // "AutoLaunch" is read here too: before any channel exists, `enable` and
  // `disable` only set the flag.
  readConfiguration(std::nullopt);
}

// Both sources of settings changes are cut off before the channels stop. The settings client holds
// a plain pointer to this object, so its delegate must be cleared here. stop() then ends the
// channels while the members they ask about still exist.
QMEConductor::~QMEConductor() {
  settingsObserver_.remove();
  if (commonSettings_) commonSettings_->setDelegate(nullptr);
  stop();
}

void QMEConductor::start(std::function<void(bool)> done) {
  std::weak_ptr<QMEConductor> weak = weak_from_this();
  // Without a kernel extension the registration waits for ever, and the main
  // loop must go on serving meanwhile.
  registration_ = std::make_unique<KextRegistration>(*control_, mainLoop_, [weak, done](bool registered) {
    auto self = weak.lock();
    if (!self) return;
    if (registered) return self->finishStart(done);
    // A failed registration goes through the full stop, which also ends the status service that
    // `create` started.
    self->stop();
    if (done) done(false);
  });
}

void QMEConductor::finishStart(const std::function<void(bool)>& done) {
  std::weak_ptr<QMEConductor> weak = weak_from_this();
  timer_ = mainLoop_.addTimer(kStatisticsInterval, true, [weak] {
    if (auto self = weak.lock()) self->report();
  });
  // Read once, so all channels of this start follow the same answer.
  const bool enabled = onAccessEnabled_;
  const auto current = configuration();
  for (int number = 0; number < platform::kext::kChannelCount; ++number) {
    auto intercept = createIntercept(number);
    bool failed = !intercept;
    if (failed) {
      quarix_diagnostics(kTag, "Failed to connect to channel %d", number);
    } else {
      // The settings go in before the channel starts, so its first request is already handled with
      // them.
      configureIntercept(*intercept, *current);
      if (enabled && !intercept->start()) {
        quarix_diagnostics(kTag, "Failed to start intercept for channel %d", number);
        failed = true;
      }
    }
    if (failed) {
      // What was opened so far is stopped and dropped again.
      stop();
      if (done) done(false);
      return;
    }
    {
      platform::MutexLock lock(interceptsMutex_);
      intercepts_.push_back(std::move(intercept));
    }
    quarix_diagnostics(kTag, "Started intercept channel %d", number);
  }
  // Set only after the last channel is in the list; until then `enable` and `disable` send no
  // message to the quarantine service.
  started_ = true;
  if (enabled) logOnAccessInfo(switchMessage("Started"));
  if (done) done(true);
}

std::shared_ptr<QMEFileIntercept> QMEConductor::createIntercept(int number) {
  // Without a channel the result is null, which finishStart logs and treats as a failed start.
  auto channel = port_->openChannel(number);
  if (!channel) return nullptr;
  return QMEFileIntercept::initWithFileDescriptor(std::move(channel),
                                                  std::weak_ptr<QMEExclusionsProtocol>(channelDelegate_),
                                                  *scanSessionCreator_, status_, mainLoop_);
}

// Serves both a new channel before its start and the running ones after a settings change.
void QMEConductor::configureIntercept(QMEFileIntercept& intercept, const Configuration& configuration) {
  intercept.setArchive(configuration.archive);
  intercept.setPua(configuration.pua);
  intercept.setNetwork(configuration.network);
  intercept.setLiveprotection(configuration.liveprotection);
  intercept.setCleanConfig(Value(configuration.cleanConfig));
  intercept.setScanConfig(Value(configuration.scanConfig));
}

void QMEConductor::stop() {
  quarix_diagnostics(kTag, "stop");
  // The pending registration goes first, so that it cannot open channels after this stop.
  registration_.reset();
  status_->stop();
  bool hadChannels = false;
  // Each channel is taken out of the list under the lock but stopped outside it, so other threads
  // can still read the list while a channel winds down. The loop ends when the list is empty, and
  // a second stop finds nothing to do here.
  for (;;) {
    std::shared_ptr<QMEFileIntercept> first;
    {
      platform::MutexLock lock(interceptsMutex_);
      if (intercepts_.empty()) break;
      first = std::move(intercepts_.front());
      intercepts_.erase(intercepts_.begin());
    }
    hadChannels = true;
    first->stop();
  }
  // Saved after the last channel has stopped, so the file includes what they added up to then. A
  // stop with no channels leaves the stored file as it was.
  if (hadChannels) saveCleanCache();
  timer_.invalidate();
  started_ = false;
}

void QMEConductor::enable() {
  quarix_diagnostics(kTag, "enabling on-access");
  for (const auto& intercept : intercepts()) intercept->start();
  onAccessEnabled_ = true;
  // Only a started conductor's channels run; before, this only sets the flag.
  if (started_) logOnAccessInfo(switchMessage("Started"));
}

void QMEConductor::disable() {
  quarix_diagnostics(kTag, "disabling on-access");
  // The order is the reverse of `enable`: the flag falls before the first channel stops and rises
  // only after the start calls, so switching from one state to the other never shows YES with the
  // channels only partly switched.
  onAccessEnabled_ = false;
  for (const auto& intercept : intercepts()) intercept->stop();
  if (started_) logOnAccessInfo(switchMessage("Stopped"));
}

void QMEConductor::readConfiguration(const std::optional<std::string>& key) {
  // Without a key every name matches, which makes it a full read.
  const auto is = [&key](const char* name) { return !key || *key == name; };
  QAVGlobalSettingsClient& settings = *commonSettings_;
  if (is("AutoLaunch")) settings.boolForKey("AutoLaunch") ? enable() : disable();

  // The new record begins as a copy, so the lists that this key does not concern carry over; the
  // published record itself is never changed.
  auto next = std::make_shared<Configuration>(*configuration());
  if (is("ExcludedItem")) {
    QMEExclusions::List patterns;
    for (const std::string& item : textsOf(settings.arrayForKey("ExcludedItem")))
      patterns.push_back(platform::systemPath(item));
    next->exclusions = std::make_shared<QMEExclusions>(patterns);
    // The user's list replaces the old one whole, so the updater's folder has to be added again
    // each time.
    next->exclusions->addExclusion(platform::systemPath(kUpdaterCacheExclusion));
  }
  if (is("AuthorizedPUAList")) {
    const Value list = settings.arrayForKey("AuthorizedPUAList");
    // No list at all stays distinct from an empty list.
    next->allowedPUAs = list.isArray() ? std::optional(textsOf(list)) : std::nullopt;
  }
  if (is("DisableOnAccessQM")) next->disableQM = settings.boolForKey("DisableOnAccessQM");
  // These switches are read again whatever the key, because both dictionaries and the mask below
  // are built from them. A change of "ScanForPUA" matches none of the blocks above and takes
  // effect here.
  next->archive = settings.boolForKey("InArchives");
  next->pua = settings.boolForKey("ScanForPUA");
  next->network = settings.boolForKey("NetworkVolumes");
  next->liveprotection = settings.boolForKey("LiveProtectionEnabled");
  const std::string folder = conductor::moveFolder(settings.stringForKey("NonDisinfectFolder"));

  next->scanConfig = Dictionary{{"onaccess", Value(1)},
                                {"archive", Value(next->archive)},
                                {"liveprotection", Value(next->liveprotection)},
                                {"pua", Value(next->pua)}};
  next->cleanConfig =
      Dictionary{{std::string(foundation::scanThreatAction), Value(conductor::getMitigationAction(settings))},
                 {std::string(foundation::scanThreatCleanupFailedAction),
                  Value(conductor::getMitigationSecondary(settings))},
                 {std::string(foundation::scanThreatMoveFolder), Value(platform::systemPath(folder))}};
  const std::uint32_t mask =
      conductor::configBitmask(next->archive, next->pua, next->network, next->liveprotection);
  // The exchange stores the new mask and returns the old one in a single step. Turning archives on
  // takes 8 to 9, a new bit, so files judged clean without looking inside archives must be scanned
  // again. Turning them off takes 9 to 8 and keeps the cache.
  if (conductor::configurationWidened(mask, configBitmask_.exchange(mask))) {
    quarix_diagnostics(kTag, "Purging clean cache due to change in configuration");
    // Clean files are remembered on both sides, here and behind the kernel extension's port, so
    // both are emptied together.
    cleanCache_->purge();
    port_->purgeCleanFiles();
  }
  // Published in one atomic store: a channel thread sees either the whole old record or the whole
  // new one.
  configuration_.store(next);
  for (const auto& intercept : intercepts()) configureIntercept(*intercept, *next);
  // In effect before its line: whoever has read the line finds it.
  quarix_diagnostics(kTag, "setting cleanConfig to %s, scanConfig to %s",
                     Value(next->cleanConfig).description().c_str(),
                     Value(next->scanConfig).description().c_str());
}

// A notification without a string key is ignored, as is a key not on the watched list, so
// unrelated settings do not reconfigure the channels.
void QMEConductor::configurationChanged(const platform::Notification& notification) {
  const Value* modified = notification.userInfo.find(QAVGlobalSettingsKeyModified);
  if (!modified || !modified->isString()) return;
  const std::string& key = *modified->asString();
  for (const char* watched : kWatchedKeys)
    if (key == watched) return readConfiguration(key);
}

void QMEConductor::globalSettingsServerDidRestart(QAVGlobalSettingsClient&) {
  // A restart names no key, so everything is read again, "AutoLaunch" included. The read is posted
  // because readConfiguration belongs on the main loop.
  std::weak_ptr<QMEConductor> weak = weak_from_this();
  mainLoopRef_.post([weak] {
    if (auto self = weak.lock()) self->readConfiguration(std::nullopt);
  });
}

void QMEConductor::report() {
  std::string channels;
  // Works on a copy of the list, so the lock is not held while the channels describe themselves.
  // Without channels that part of the line is empty.
  for (const auto& intercept : intercepts()) {
    if (!channels.empty()) channels += ",";
    channels += intercept->description();
  }
  quarix_diagnostics("oas perf", "cache: %s, intercept: %s", cleanCache_->description().c_str(),
                     channels.c_str());
}

void QMEConductor::logOnAccessInfo(const std::string& text) {
  std::weak_ptr<QMEConductor> weak = weak_from_this();
  // The error handler gets its own copy of the loop reference because it may run when the
  // conductor is gone. It locks the weak reference only in the posted task, on the main loop.
  const platform::RunLoopRef loop = mainLoopRef_;
  auto proxy = clientHelper_->remoteObjectProxyForService(
      kQuarantineServiceName, [weak, loop, text](const std::string&) {
        // Again in 0.5 s, until the service takes it.
        loop.post([weak, text] {
          if (auto self = weak.lock())
            self->mainLoop_.postAfter(kInfoRetryDelay, [weak, text] {
              if (auto again = weak.lock()) again->logOnAccessInfo(text);
            });
        });
      });
  if (proxy) logOnAccess(*proxy, text, false, {});
}

void QMEConductor::saveCleanCache() {
  // The mask is saved beside the cache so that the next `create` can tell whether the settings
  // have widened since.
  cleanCache_->saveToFile(platform::systemPath(kCleanCachePath), configBitmask_,
                          cacheConsistencyHash_.data());
}

// The copy shares ownership, so a channel that stop() drops meanwhile lives until the caller is
// done with it.
std::vector<std::shared_ptr<QMEFileIntercept>> QMEConductor::intercepts() const {
  platform::MutexLock lock(interceptsMutex_);
  return intercepts_;
}

std::shared_ptr<QMEFileIntercept> QMEConductor::firstIntercept() const {
  platform::MutexLock lock(interceptsMutex_);
  // Null before the first channel is opened and again after a stop.
  return intercepts_.empty() ? nullptr : intercepts_.front();
}

Dictionary QMEConductor::cleanConfig() const { return configuration()->cleanConfig; }
Dictionary QMEConductor::scanConfig() const { return configuration()->scanConfig; }
std::vector<std::string> QMEConductor::exclusions() const {
  // The temporary pointer keeps this record alive until the list is returned, even if a new
  // configuration is stored meanwhile.
  return configuration()->exclusions->exclusions();
}
