#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

// The machine's network state as the platform's dynamic store gives it:
// entries under keys of the state domain, the interfaces the system knows,
// the wireless details of associated IEEE 802.11 interfaces, and watches that
// call back on a run loop when watched entries change.
//
// Entries (dictionaries):
//   networkInterfaceListKey()        {"Interfaces": [BSD names of every link]}
//   networkGlobalIPv4Key()           {"PrimaryInterface": name, "Router": address}
//                                    while an IPv4 default route exists
//   networkGlobalIPv6Key()           the same while an IPv6 default route exists
//                                    (a Linux host may have IPv6 only)
//   networkInterfaceIPv4Key(name)    {"Addresses": [texts]} while the interface
//   networkInterfaceIPv6Key(name)    has addresses of that family
namespace platform {

inline constexpr const char* kNetPropInterfaces = "Interfaces";
inline constexpr const char* kNetPropPrimaryInterface = "PrimaryInterface";
inline constexpr const char* kNetPropRouter = "Router";
inline constexpr const char* kNetPropAddresses = "Addresses";

std::string networkInterfaceListKey();                            // "State:/Network/Interface"
std::string networkGlobalIPv4Key();                               // "State:/Network/Global/IPv4"
std::string networkGlobalIPv6Key();                               // "State:/Network/Global/IPv6"
std::string networkInterfaceIPv4Key(const std::string& bsdName);  // "State:/Network/Interface/<name>/IPv4"
std::string networkInterfaceIPv6Key(const std::string& bsdName);

// Interface types, as the platform names them.
inline constexpr const char* kNetworkInterfaceTypeEthernet = "Ethernet";
inline constexpr const char* kNetworkInterfaceTypeIEEE80211 = "IEEE80211";
inline constexpr const char* kNetworkInterfaceTypeBridge = "Bridge";
inline constexpr const char* kNetworkInterfaceTypeBond = "Bond";
inline constexpr const char* kNetworkInterfaceTypeVLAN = "VLAN";
inline constexpr const char* kNetworkInterfaceTypeFireWire = "FireWire";

// One interface the system knows. Empty texts where a fact is missing: no
// type for kinds the platform has no name for (loopback, tunnels), no
// hardware address for links without one or with all zeros.
struct NetworkInterface {
  std::string bsdName;
  std::string type;
  std::string hardwareAddress;  // "aa:bb:cc:dd:ee:ff", lower case
  friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

// An associated IEEE 802.11 interface: the network's name and the access
// point's address, and the platform's security value (0 none, 1 WEP, 2 WPA
// Personal, 3 WPA Personal mixed, 4 WPA2 Personal, 5 Personal, 6 Dynamic WEP,
// 7 WPA Enterprise, 8 WPA Enterprise mixed, 9 WPA2 Enterprise), nothing when
// it cannot be told.
struct WirelessState {
  std::string ssid;
  std::string bssid;  // lower case, like hardware addresses
  std::optional<int> security;
  friend bool operator==(const WirelessState&, const WirelessState&) = default;
};

// What one look at the machine found, per interface.
struct InterfaceFacts {
  NetworkInterface interface;
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
  std::optional<WirelessState> wireless;
};

struct PrimaryRoute {
  std::string interface;
  std::string router;  // empty for a default route without gateway
};

// The whole state at one moment, in the store's form.
struct NetworkSnapshot {
  std::vector<NetworkInterface> interfaces;       // in the kernel's order
  std::map<std::string, Value> entries;           // by key
  std::map<std::string, WirelessState> wireless;  // by BSD name
};
NetworkSnapshot makeNetworkSnapshot(const std::vector<InterfaceFacts>& interfaces,
                                    const std::optional<PrimaryRoute>& primary,
                                    const std::optional<PrimaryRoute>& primaryIPv6 = std::nullopt);

class NetworkState;

// A watch of some keys: owning handle; once `cancel` returns (or the handle is
// gone) its callback never starts again and is not running on another thread.
class NetworkStateWatch {
 public:
  NetworkStateWatch() = default;
  NetworkStateWatch(NetworkStateWatch&&) noexcept = default;
  NetworkStateWatch& operator=(NetworkStateWatch&& other) noexcept;
  NetworkStateWatch(const NetworkStateWatch&) = delete;
  NetworkStateWatch& operator=(const NetworkStateWatch&) = delete;
  ~NetworkStateWatch() { cancel(); }

  void cancel();
  bool isActive() const { return record_ != nullptr; }

  struct Record;

 private:
  friend class NetworkState;
  explicit NetworkStateWatch(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  std::shared_ptr<Record> record_;
};

// The dynamic store. Any thread may read and watch; callbacks run on the
// loop each watch names. Subclasses feed it (`publish`): the kernel's state
// (makeSystemNetworkState) or a test's.
class NetworkState {
 public:
  using ChangeCallback = std::function<void(const std::vector<std::string>& changedKeys)>;

  virtual ~NetworkState();
  NetworkState(const NetworkState&) = delete;
  NetworkState& operator=(const NetworkState&) = delete;

  std::optional<Value> copyValue(const std::string& key) const QX_EXCLUDES(mutex_);
  std::vector<NetworkInterface> copyAllInterfaces() const QX_EXCLUDES(mutex_);
  std::optional<WirelessState> wirelessState(const std::string& bsdName) const QX_EXCLUDES(mutex_);

  // Calls `changed` on `loop` with the watched keys whose entry appeared,
  // changed or went away, after each change, while the handle lives.
  [[nodiscard]] NetworkStateWatch watch(std::vector<std::string> keys, RunLoop& loop, ChangeCallback changed)
      QX_EXCLUDES(mutex_);

 protected:
  NetworkState() = default;
  // Takes a new state and tells the watches of every entry it changed. Any thread.
  void publish(NetworkSnapshot snapshot) QX_EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  NetworkSnapshot current_ QX_GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<NetworkStateWatch::Record>> watches_ QX_GUARDED_BY(mutex_);
};

// The kernel's state, read over rtnetlink and nl80211, with hardware
// addresses and types from `sysClassNet` (the system's /sys/class/net).
// Changes are picked up on a thread of its own and reported to the watches'
// loops. Answers a store that never changes when rtnetlink cannot be opened.
std::shared_ptr<NetworkState> makeSystemNetworkState(const std::string& sysClassNet = "/sys/class/net");

}  // namespace platform
