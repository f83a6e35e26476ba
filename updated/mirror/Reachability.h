#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Whether a host or address can be reached now, as the system's reachability
// flags tell it: on Linux a name look-up and a route test (a UDP connect,
// which sends nothing) make the flags. A connection is never made on demand
// here, so those bits stay clear.
namespace refresh::mirror {

enum ReachabilityFlag : std::uint32_t {
  kReachabilityReachable = 0x2,
  kReachabilityConnectionRequired = 0x4,
  kReachabilityConnectionOnTraffic = 0x8,
  kReachabilityInterventionRequired = 0x10,
  kReachabilityConnectionOnDemand = 0x20,
  kReachabilityIsDirect = 0x20000,
};

enum NetworkStatus : int { kNotReachable = 0, kReachable = 1 };

class QAVReachability {
 public:
  static std::unique_ptr<QAVReachability> reachabilityWithHostName(const std::string& host);
  static std::unique_ptr<QAVReachability> reachabilityWithAddress(const sockaddr_in& address);
  // Any route to the internet.
  static std::unique_ptr<QAVReachability> reachabilityForInternetConnection();
  // The link-local network (169.254.0.0).
  static std::unique_ptr<QAVReachability> reachabilityForLocalWiFi();

  NetworkStatus currentReachabilityStatus() const;
  bool connectionRequired() const;

  static NetworkStatus networkStatusForFlags(std::uint32_t flags);
  static NetworkStatus localWiFiStatusForFlags(std::uint32_t flags);

  // The flags now; nothing when they cannot be read.
  std::optional<std::uint32_t> currentFlags() const;

  // Only the factories above can make the token, so only they construct.
  class Made {
    friend class QAVReachability;
    Made() = default;
  };
  explicit QAVReachability(Made) {}

 private:
  std::string host_;
  std::optional<sockaddr_in> address_;
  bool localWiFi_ = false;
};

}  // namespace refresh::mirror
