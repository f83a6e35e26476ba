/*
 * Keeps the stored scans in memory and, once a minute, hands the identifiers of those due to the
 * launch callback. start() subscribes to change notices, asks for a first read and arms the timer.
 * reload() runs the read on the reader queue and posts the result to the loop, where loaded()
 * swaps it in. tick() works with the list at hand, so a slow read does not hold up the timer.
 */
#include "services/servicemanager/ScanScheduler.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/scandefinition/ScanSchedule.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/Calendar.h"

namespace servicemanager {

namespace {

// Minutes a late timer may have skipped that are still made up; a longer gap
// is the machine asleep or off.
constexpr std::time_t kMinutesMadeUp = 5;
constexpr const char* kScansStartNotification = "com.quarix.ScansPreferences.didStart";
constexpr const char* kScanDefinitionsKey = "ScanDefinitions";

// Rounds down to the minute, also for negative times: 125 gives 120 and -1 gives -60, where a
// plain % would give 0.
std::time_t minuteOf(std::time_t moment) { return moment - ((moment % 60) + 60) % 60; }

}  // namespace

ScanScheduler::Clock ScanScheduler::configuredClock() {
  const auto text = platform::installSetting("servicemanager", "ClockOffset", "0");
  const long long offset = std::strtoll(text.c_str(), nullptr, 10);
  return [offset] { return std::time(nullptr) + static_cast<std::time_t>(offset); };
}

std::vector<std::shared_ptr<foundation::ScanObject>> ScanScheduler::storedScans() {
  std::vector<std::shared_ptr<foundation::ScanObject>> scans;
  auto client = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  const platform::Value all = client->dictionaryRepresentation();
  for (const auto& [key, record] : all.dictionaryValue()) {
    const platform::Value* data = record.find("ScanData");
    const platform::Data* archive = data ? data->asData() : nullptr;
    if (!archive) continue;
    try {
      if (auto scan = foundation::scanObjectFromArchive(*archive)) scans.push_back(std::move(scan));
    } catch (const std::exception&) {
      quarix_diagnostics("scan", "The stored scan %s does not decode", key.c_str());
    }
  }
  return scans;
}

bool ScanScheduler::isDue(const foundation::ScanSchedule& schedule, std::time_t moment) {
  if (!schedule.scanScheduleEnabled()) return false;
  const platform::LocalTimeParts parts = platform::localTime(moment);
  const auto& names = foundation::ScanSchedule::weekdayNames();
  if (parts.weekday < 1 || parts.weekday > static_cast<int>(names.size())) return false;
  const platform::Value* day = schedule.days().find(names[static_cast<std::size_t>(parts.weekday - 1)]);
  if (!day || !day->boolValue()) return false;
  for (const auto& time : schedule.times()) {
    if (!time) continue;
    // Out-of-range values count as 0: 24:00 matches 00:00 of the same listed day, and 9:60 matches
    // 9:00.
    const auto hour = time->hour() >= 24 ? 0 : time->hour();
    const auto minute = time->minute() >= 60 ? 0 : time->minute();
    if (static_cast<int>(hour) == parts.hour && static_cast<int>(minute) == parts.minute) return true;
  }
  return false;
}

ScanScheduler::ScanScheduler(platform::RunLoop& loop, Clock clock, Load load, Launch launch)
    : loop_(loop), clock_(std::move(clock)), load_(std::move(load)), launch_(std::move(launch)) {}

ScanScheduler::~ScanScheduler() {
  *alive_ = false;
  timer_.invalidate();
  observers_.clear();
}

void ScanScheduler::start() {
  auto& center = platform::DistributedNotificationCenter::shared();
  std::weak_ptr<bool> alive = alive_;
  observers_.push_back(center.addObserver(
      platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
      [this, alive](const platform::Notification& notification) {
        if (alive.expired()) return;
        const platform::Value* key = notification.userInfo.find(QAVGlobalSettingsKeyModified);
        if (key && key->stringValue() == kScanDefinitionsKey) reload();
      },
      &loop_));
  observers_.push_back(center.addObserver(
      platform::NotificationFilter(kScansStartNotification),
      [this, alive](const platform::Notification&) {
        if (!alive.expired()) reload();
      },
      &loop_));
  reload();
  // The minute of the start counts as looked at, so a scan set for it does not start; checking
  // begins with the next.
  lastMinute_ = minuteOf(clock_());
  armTimer();
}

void ScanScheduler::reload() {
  // However many requests arrive during a read, they fold into one more read, which loaded()
  // begins.
  if (loading_) {
    reloadAgain_ = true;
    return;
  }
  loading_ = true;
  std::weak_ptr<bool> alive = alive_;
  reader_.async([this, alive, load = load_, loop = &loop_] {
    std::optional<std::vector<std::shared_ptr<foundation::ScanObject>>> scans;
    try {
      scans = load();
    } catch (const std::exception& error) {
      // The configuration daemon is not there yet: its start notification brings the scans.
      quarix_diagnostics("scan", "The stored scans could not be read: %s", error.what());
    }
    // The list and flags are touched on the loop without a lock, so the result goes back there.
    // The scheduler may be gone by then, which the expired pointer shows.
    loop->post([this, alive, scans = std::move(scans)]() mutable {
      if (!alive.expired()) loaded(std::move(scans));
    });
  });
}

void ScanScheduler::loaded(std::optional<std::vector<std::shared_ptr<foundation::ScanObject>>> scans) {
  loading_ = false;
  // A failed read keeps the former list. Until a first read succeeds loaded_ stays false, and
  // tick() asks again.
  if (scans) {
    scans_ = std::move(*scans);
    loaded_ = true;
  }
  if (reloadAgain_) {
    reloadAgain_ = false;
    reload();
  }
}

void ScanScheduler::armTimer() {
  const std::time_t now = clock_();
  // At 45 seconds past the minute the wait is 15.05 s, on an exact minute 60.05 s. The extra 50 ms
  // aims just past the boundary, as a tick before it would still see the old minute.
  const auto wait = std::chrono::seconds(60 - ((now % 60) + 60) % 60) + std::chrono::milliseconds(50);
  timer_ = loop_.addTimer(std::chrono::duration_cast<platform::Clock::duration>(wait), false, [this] {
    tick();
    armTimer();
  });
}

void ScanScheduler::tick() {
  if (!loaded_ && !loading_) reload();
  const std::time_t minute = minuteOf(clock_());
  std::time_t first = minute;
  // With lastMinute_ at 600 and minute at 780, the loop below checks 660, 720 and 780. A gap above
  // 300 seconds leaves first at the current minute, so the skipped ones are dropped.
  if (lastMinute_ && minute > *lastMinute_ && minute - *lastMinute_ <= kMinutesMadeUp * 60) first = *lastMinute_ + 60;
  if (lastMinute_ && minute <= *lastMinute_) first = minute + 60;  // this minute was looked at (or the clock went back)
  // Keeps the later of the two, so a clock set back does not start the scans of those minutes a
  // second time.
  lastMinute_ = std::max(minute, lastMinute_.value_or(minute));
  for (std::time_t moment = first; moment <= minute; moment += 60) {
    for (const auto& scan : scans_) {
      if (!scan || !scan->scanSchedule() || !scan->scanIdentifier()) continue;
      if (isDue(*scan->scanSchedule(), moment)) {
        quarix_diagnostics("scan", "Scheduled scan %s is due", scan->scanIdentifier()->c_str());
        launch_(*scan->scanIdentifier());
      }
    }
  }
}

}  // namespace servicemanager
