#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

// Watches the machine's network interfaces through the dynamic store and
// reports, whenever something relevant changed, every interface with a type,
// a BSD name and a hardware address:
//   {"<bsd name>": {"mac": text, "inet": [texts], "inet6": [texts],
//                   "wireless": {"encryption": code, "ssid": text, "mac": BSSID}}}
// ("wireless" only for associated IEEE 802.11 interfaces), with the primary
// interface (the default route's, empty without one).
//
// Threads: made, started, stopped and destroyed on the thread of its loop
// (the main run loop); every callback and handler call runs there.
class QMENetworkStatusInfo {
 public:
  using Handler =
      std::function<void(const std::string& primaryInterface, const platform::Dictionary& interfaces)>;

  explicit QMENetworkStatusInfo(std::shared_ptr<platform::NetworkState> store,
                                platform::RunLoop& loop = platform::RunLoop::main());
  // Stops monitoring and ends its logger use.
  ~QMENetworkStatusInfo();
  QMENetworkStatusInfo(const QMENetworkStatusInfo&) = delete;
  QMENetworkStatusInfo& operator=(const QMENetworkStatusInfo&) = delete;

  // Starts watching and reports once at once.
  void startMonitoringWithHandler(Handler handler);
  // Forgets the last report and the handler and removes both watches.
  void stopMonitoring();
  // (Re)creates the address watch for the current interfaces.
  void monitorNetworkInterfaces();
  void reportChangesFromDynamicStore(const platform::NetworkState& store);
  // The report; also updates the primary interface. Null: this monitor's store.
  platform::Dictionary interfacesToReportFromDynamicStoreRef(const platform::NetworkState* store);
  void updatePrimaryServiceFromStore(const platform::NetworkState& store);
  platform::Array IPAddressesForInterface(const std::string& bsdName, bool ipVersion6,
                                          const platform::NetworkState& store);
  // The code of the platform's wireless security value (-1: unknown).
  static int translateWLANEncryption(long security);

  // The store's callbacks.
  void networkInterfaceCountDidChange(const platform::NetworkState& store,
                                      const std::vector<std::string>& keys);
  void networkInterfaceIPDidChange(const platform::NetworkState& store, const std::vector<std::string>& keys);

  const std::string& primaryService() const { return _primaryService; }

 private:
  std::shared_ptr<platform::NetworkState> store_;
  platform::RunLoop& loop_;
  unsigned long loggerThread_;
  // The two watches, under "CounterRunLoopSource" and "IPRunLoopSource".
  std::map<std::string, platform::NetworkStateWatch> _kernelRunLoopSources;
  std::optional<platform::Dictionary> _lastSentInterfaces;
  Handler _replyBlock;
  std::string _primaryService;
  std::optional<std::string> _lastSentPrimaryService;
};
