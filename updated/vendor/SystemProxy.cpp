/*
 * Turns the stored proxy settings into an ordered candidate list for a URL and picks the first
 * candidate as the proxy to use. Settings are read afresh for each call and no state is kept. The
 * list holds at least one entry, which lets the detection take its front without a check. A
 * configured script comes first and yields no proxy here, so detection then ends without one even
 * if a host proxy follows it in the list.
 */
#include "updated/vendor/SystemProxy.h"

#include <cctype>
#include <charconv>

#include "platform/asl/Asl.h"
#include "platform/http/ReadStream.h"
#include "platform/settings/InstallSettings.h"
#include "updated/vendor/VendorSettings.h"

namespace refresh::vendor {
namespace {

// An empty stored text counts as unset, so callers need to test only for presence.
std::optional<std::string> setting(const char* key) {
  auto value = platform::installSetting(kSystemProxySettingsGroup, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<int> portSetting(const char* key) {
  const auto text = setting(key);
  if (!text) return std::nullopt;
  int port = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
  // The whole text must be a number from 1 to 65535: "8080" gives 8080, while "8080x" leaves the
  // end pointer short of the text's end, and "0" and "70000" fall outside the range.
  if (error != std::errc() || end != text->data() + text->size() || port <= 0 || port > 65535) return std::nullopt;
  return port;
}

bool startsWithScheme(const std::string& url, const char* scheme) {
  const std::string prefix = std::string(scheme) + "://";
  if (url.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::vector<SystemProxy> systemProxiesForURL(const std::string& url) {
  std::vector<SystemProxy> proxies;
  if (auto script = setting(kSystemProxyAutoConfigURL))
    proxies.push_back({.type = kProxyTypeAutoConfigurationURL, .scriptURL = script});
  const bool https = startsWithScheme(url, "https");
  if (https || startsWithScheme(url, "http")) {
    const char* hostKey = https ? platform::http::kProxyHTTPSHost : platform::http::kProxyHTTPHost;
    const char* portKey = https ? platform::http::kProxyHTTPSPort : platform::http::kProxyHTTPPort;
    // A host with a missing or invalid port is still listed, with an empty port; detectSystemProxy
    // turns it down later.
    if (auto host = setting(hostKey))
      proxies.push_back({.type = https ? kProxyTypeHTTPS : kProxyTypeHTTP, .host = host, .port = portSetting(portKey)});
  }
  if (proxies.empty()) proxies.push_back({});
  return proxies;
}

std::optional<std::vector<SystemProxy>> proxiesFromAutoConfigurationScript(const std::optional<std::string>& scriptURL,
                                                                           const std::string&,
                                                                           const std::string& prefix,
                                                                           const ProxyLog& log) {
  log(platform::ASL_LEVEL_DEBUG, prefix + "Retrieve proxy using AutoConfiguration script.");
  if (!scriptURL || scriptURL->empty()) return std::nullopt;
  // Running a script fetched from the network is not something this daemon
  // does: the setting is taken, no proxy comes of it.
  log(platform::ASL_LEVEL_ERR,
      prefix + "Failed to retrieve proxies using Auto Configuration Script. Error: scripts are not run (Script URL: " +
          *scriptURL + ")");
  return std::nullopt;
}

std::optional<SystemProxy> detectSystemProxy(const std::string& url, const std::string& prefix, const ProxyLog& log) {
  const std::vector<SystemProxy> proxies = systemProxiesForURL(url);
  log(platform::ASL_LEVEL_DEBUG, prefix + "Found one or more proxies for Quarix Update URL.");
  SystemProxy chosen = proxies.front();
  if (chosen.type == kProxyTypeAutoConfigurationURL) {
    log(platform::ASL_LEVEL_DEBUG, prefix + "System uses AutoConfiguration proxy setting.");
    const auto fromScript = proxiesFromAutoConfigurationScript(chosen.scriptURL, url, prefix, log);
    if (fromScript && !fromScript->empty()) {
      log(platform::ASL_LEVEL_DEBUG,
          prefix + "Found one or more proxies for Quarix Update URL using AutoConfiguration Script.");
      chosen = fromScript->front();
    }
  }
  // Covers the "None" entry, a script that gave nothing and a host without a usable port alike.
  if (!chosen.host || !chosen.port) return std::nullopt;
  return chosen;
}

}  // namespace refresh::vendor
