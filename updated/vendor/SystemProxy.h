#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The system's proxies for a URL, from the install settings of
// VendorSettings.h, and the detection both the bridge and the update
// cycle's utility make of them. Any thread.
namespace refresh::vendor {

inline constexpr const char* kProxyTypeNone = "None";
inline constexpr const char* kProxyTypeHTTP = "HTTP";
inline constexpr const char* kProxyTypeHTTPS = "HTTPS";
inline constexpr const char* kProxyTypeAutoConfigurationURL = "AutoConfigurationURL";

struct SystemProxy {
  std::string type = kProxyTypeNone;
  std::optional<std::string> host = {};
  std::optional<int> port = {};
  std::optional<std::string> scriptURL = {};  // the auto-configuration type's
};

// The proxies to try for the URL, the first one first: the auto-configuration
// script when there is one, then the scheme's proxy, else "no proxy".
std::vector<SystemProxy> systemProxiesForURL(const std::string& url);

// (level, text) of a detection line.
using ProxyLog = std::function<void(int level, const std::string& text)>;

// The auto-configuration script's proxies: scripts are never run here, so
// nothing (with its lines) for any script.
std::optional<std::vector<SystemProxy>> proxiesFromAutoConfigurationScript(const std::optional<std::string>& scriptURL,
                                                                           const std::string& url,
                                                                           const std::string& prefix,
                                                                           const ProxyLog& log);

// The first proxy for the URL (the script's first one for an
// auto-configuration setting) when it has a host and a port; each line
// starts with `prefix`.
std::optional<SystemProxy> detectSystemProxy(const std::string& url, const std::string& prefix, const ProxyLog& log);

}  // namespace refresh::vendor
