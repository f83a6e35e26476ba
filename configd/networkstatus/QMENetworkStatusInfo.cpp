/*
 * Watches the network state on a run loop and hands a handler the name of the primary interface
 * with a dictionary of interfaces, their addresses and any wireless details. One watch follows the
 * list of interfaces, the other the address keys of those present; a change in the list rebuilds
 * the second watch. Both paths then build a full report and pass it on only if it differs from the
 * last one sent. Building a report also refreshes the primary interface, so it has to come before
 * that name is used.
 */
#include "configd/networkstatus/QMENetworkStatusInfo.h"

#include <exception>

#include "configd/networkstatus/quarixlogger2.h"
#include "foundation/extensions/ProcessInfoExtensions.h"

namespace {

// Each name keys one entry of _kernelRunLoopSources, so storing a watch under it again replaces
// the earlier one.
constexpr const char* kCounterSource = "CounterRunLoopSource";
constexpr const char* kIPSource = "IPRunLoopSource";

std::string keysDescription(const std::vector<std::string>& keys) {
  return platform::Value(platform::Array(keys.begin(), keys.end())).description();
}

// Runs a store callback; nothing it throws leaves the run loop's callback.
template <typename F>
void guarded(const char* what, F&& callback) {
  try {
    callback();
  } catch (const std::exception& error) {
    QUARIXLOG2(platform::ASL_LEVEL_ERR, "Failed to handle %s: %s", what, error.what());
  } catch (...) {
    QUARIXLOG2(platform::ASL_LEVEL_ERR, "Failed to handle %s", what);
  }
}

}  // namespace

QMENetworkStatusInfo::QMENetworkStatusInfo(std::shared_ptr<platform::NetworkState> store,
                                           platform::RunLoop& loop)
    : store_(std::move(store)), loop_(loop), loggerThread_(quarixlogger2_thread_number()) {
  quarixlogger2_open("QMENetworkStatusInfo", loggerThread_);
}

// The watch callbacks hold `this` and write to the log, so they are dropped before the logger is
// closed.
QMENetworkStatusInfo::~QMENetworkStatusInfo() {
  stopMonitoring();
  quarixlogger2_close(loggerThread_);
}

// The first report is delivered from within this call, after the watches are in place, so that a
// change during start-up is not missed. Without a store there are no watches, and the handler gets
// a single empty report.
void QMENetworkStatusInfo::startMonitoringWithHandler(Handler handler) {
  _replyBlock = std::move(handler);
  if (store_) {
    _kernelRunLoopSources[kCounterSource] = store_->watch(
        {platform::networkInterfaceListKey()}, loop_, [this](const std::vector<std::string>& keys) {
          guarded("an interface count change", [&] { networkInterfaceCountDidChange(*store_, keys); });
        });
  }
  monitorNetworkInterfaces();
  if (_replyBlock) {
    // This must run before the handler is called, because it also sets the _primaryService passed
    // along with the report.
    platform::Dictionary report = interfacesToReportFromDynamicStoreRef(nullptr);
    _replyBlock(_primaryService, report);
    // The primary interface is not kept, so the first change is always reported.
    _lastSentInterfaces = std::move(report);
  }
}

// Forgetting the last report means that a later start has nothing old to compare with.
void QMENetworkStatusInfo::stopMonitoring() {
  _lastSentInterfaces.reset();
  _replyBlock = nullptr;
  _kernelRunLoopSources.clear();
}

// A watch has a fixed set of keys, so it is made anew whenever the interfaces change. Two
// interfaces give five keys: the global IPv4 one and an IPv4 and IPv6 key for each.
void QMENetworkStatusInfo::monitorNetworkInterfaces() {
  // Only the address watch is dropped, since this may be running inside the callback of the
  // interface list's watch.
  _kernelRunLoopSources.erase(kIPSource);
  if (!store_) return;
  std::vector<std::string> keys{platform::networkGlobalIPv4Key()};
  for (const auto& interface : store_->copyAllInterfaces()) {
    keys.push_back(platform::networkInterfaceIPv4Key(interface.bsdName));
    keys.push_back(platform::networkInterfaceIPv6Key(interface.bsdName));
  }
  _kernelRunLoopSources[kIPSource] =
      store_->watch(std::move(keys), loop_, [this](const std::vector<std::string>& changed) {
        guarded("an address change", [&] { networkInterfaceIPDidChange(*store_, changed); });
      });
}

void QMENetworkStatusInfo::networkInterfaceCountDidChange(const platform::NetworkState& store,
                                                          const std::vector<std::string>& keys) {
  QUARIXLOG2(platform::ASL_LEVEL_INFO, "An interface count change was detected. Change keys: %s",
             keysDescription(keys).c_str());
  // The new watch comes before the report, so an address that arrives on a new interface after the
  // report still triggers a change.
  monitorNetworkInterfaces();
  reportChangesFromDynamicStore(store);
}

// The global IPv4 key is among those watched, so a move of the primary interface arrives here even
// when no address changed.
void QMENetworkStatusInfo::networkInterfaceIPDidChange(const platform::NetworkState& store,
                                                       const std::vector<std::string>& keys) {
  QUARIXLOG2(platform::ASL_LEVEL_DEBUG, "An interface link state change was detected. Change keys: %s",
             keysDescription(keys).c_str());
  reportChangesFromDynamicStore(store);
}

void QMENetworkStatusInfo::reportChangesFromDynamicStore(const platform::NetworkState& store) {
  platform::Dictionary report = interfacesToReportFromDynamicStoreRef(&store);
  // Both parts have to match before a report is held back. With the same addresses but the primary
  // interface moving from en0 to en1, the handler is still called.
  if (_lastSentInterfaces && *_lastSentInterfaces == report && _lastSentPrimaryService == _primaryService)
    return;
  if (_replyBlock) _replyBlock(_primaryService, report);
  // These are kept only after the handler returns. If it throws, the old values stay and the same
  // report can go out at the next change.
  _lastSentInterfaces = std::move(report);
  _lastSentPrimaryService = _primaryService;
}

platform::Dictionary QMENetworkStatusInfo::interfacesToReportFromDynamicStoreRef(
    const platform::NetworkState* store) {
  if (store == nullptr) store = store_.get();
  platform::Dictionary report;
  if (store == nullptr) return report;
  for (const auto& interface : store->copyAllInterfaces()) {
    // An interface lacking a type, a name or a hardware address is left out altogether, not
    // reported in part.
    if (interface.type.empty() || interface.bsdName.empty() || interface.hardwareAddress.empty()) continue;
    platform::Dictionary entry{
        {"mac", platform::Value(interface.hardwareAddress)},
        {"inet", platform::Value(IPAddressesForInterface(interface.bsdName, false, *store))},
        {"inet6", platform::Value(IPAddressesForInterface(interface.bsdName, true, *store))},
    };
    if (interface.type == platform::kNetworkInterfaceTypeIEEE80211 &&
        foundation::NSProcessInfoExtensions::isMacOSX7OrAbove()) {
      const auto wireless = store->wirelessState(interface.bsdName);
      if (wireless && !wireless->ssid.empty() && !wireless->bssid.empty()) {
        // Wireless details need both network names to be known. A missing security value is passed
        // as -1 and so becomes encryption 0.
        entry.set("wireless",
                  platform::Value(platform::Dictionary{
                      {"encryption", platform::Value(static_cast<std::int64_t>(
                                         translateWLANEncryption(wireless->security.value_or(-1))))},
                      {"ssid", platform::Value(wireless->ssid)},
                      {"mac", platform::Value(wireless->bssid)},
                  }));
      }
    }
    report.set(interface.bsdName, platform::Value(std::move(entry)));
  }
  updatePrimaryServiceFromStore(*store);
  return report;
}

// An absent global entry, one that is no dictionary and one without a primary interface all end in
// an empty name.
void QMENetworkStatusInfo::updatePrimaryServiceFromStore(const platform::NetworkState& store) {
  const auto global = store.copyValue(platform::networkGlobalIPv4Key());
  if (global) {
    const platform::Value* primary =
        global->asDictionary() ? global->asDictionary()->find(platform::kNetPropPrimaryInterface) : nullptr;
    _primaryService = primary ? primary->stringValue() : std::string();
    QUARIXLOG2(platform::ASL_LEVEL_DEBUG, "Primary Service change detected. Set primary interface to %s",
               _primaryService.c_str());
  } else {
    _primaryService.clear();
    QUARIXLOG2(platform::ASL_LEVEL_DEBUG,
               "Primary Service change detected. Reset primary interface to empty.");
  }
}

// Anything missing or of the wrong type gives an empty array, so "inet" and "inet6" are present in
// each reported entry.
platform::Array QMENetworkStatusInfo::IPAddressesForInterface(const std::string& bsdName, bool ipVersion6,
                                                              const platform::NetworkState& store) {
  const auto entity = store.copyValue(ipVersion6 ? platform::networkInterfaceIPv6Key(bsdName)
                                                 : platform::networkInterfaceIPv4Key(bsdName));
  if (!entity || !entity->asDictionary()) return {};
  const platform::Value* addresses = entity->asDictionary()->find(platform::kNetPropAddresses);
  if (!addresses || !addresses->asArray()) return {};
  return *addresses->asArray();
}

// Several codes share a result: 2 and 3 both give 4, for example, so the original code cannot be
// recovered from the report.
int QMENetworkStatusInfo::translateWLANEncryption(long security) {
  switch (security) {
    case 0:
      return 1;
    case 1:
    case 6:
      return 2;
    case 2:
    case 3:
      return 4;
    case 4:
      return 6;
    case 7:
    case 8:
      return 3;
    case 9:
      return 5;
    default:  // 5 ("Personal") and anything unknown
      return 0;
  }
}
