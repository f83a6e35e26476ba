/*
 * Turns proxy settings into dictionaries keyed for the read stream and formats time-stamped log
 * lines. The overload for a preference slot maps empty texts to missing values and calls the
 * general one, which builds the dictionary from the given values or asks detectProxyForURL for the
 * system's proxy. Nothing is kept between calls.
 */
#include "updated/vendor/AutoUpdateUtility.h"

#include <cstdio>

#include "foundation/logger/Logger.h"
#include "platform/http/ReadStream.h"
#include "platform/system/Calendar.h"
#include "updated/daemon/StatusLog.h"
#include "updated/vendor/SystemProxy.h"
#include "updated/vendor/VendorSettings.h"

namespace refresh::vendor {

std::string AutoUpdateUtility::sanitizeGuid(const std::string& guid) {
  const std::size_t first = guid.find_first_not_of("{}");
  // Empty text or braces alone leave no first character. Otherwise a last one exists too: "{AB}"
  // gives first 1 and last 2, so the length is 2 - 1 + 1 = 2. Braces inside the text stay.
  if (first == std::string::npos) return {};
  return guid.substr(first, guid.find_last_not_of("{}") - first + 1);
}

std::optional<platform::Dictionary> AutoUpdateUtility::proxyDictionary(int proxyType,
                                                                       const std::optional<std::string>& proxyUrl,
                                                                       int port,
                                                                       const std::optional<std::string>& username,
                                                                       const std::optional<std::string>& password,
                                                                       const std::string& url) {
  if (proxyType == kProxySystem) return detectProxyForURL(url);
  if (proxyType != kProxyGiven) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unexpected proxyType of %d, interpret as \"Do Not Use Proxy\"", proxyType);
    // Only an unknown type gives nullopt; a given proxy without a host, or a system without a
    // proxy, gives an empty dictionary.
    return std::nullopt;
  }
  platform::Dictionary proxy;
  if (!proxyUrl) return proxy;
  proxy.set(platform::http::kProxyHTTPHost, *proxyUrl);
  proxy.set(platform::http::kProxyHTTPSHost, *proxyUrl);
  proxy.set(kProxyFTPHost, *proxyUrl);
  proxy.set(platform::http::kProxyHTTPPort, port);
  proxy.set(platform::http::kProxyHTTPSPort, port);
  proxy.set(kProxyFTPPort, port);
  // A password without a user name is dropped here.
  if (!username) return proxy;
  proxy.set("HTTPUser", *username);
  if (password) proxy.set("HTTPPassword", *password);
  return proxy;
}

std::optional<platform::Dictionary> AutoUpdateUtility::proxyDictionary(const ProxySlot& proxy, const std::string& url) {
  const auto given = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  return proxyDictionary(proxy.mode, given(proxy.host), proxy.port, given(proxy.userName), given(proxy.password), url);
}

namespace {

// The text goes in as an argument, not as the format, so a percent sign in a logged URL is printed
// as it is.
void logLine(int level, const std::string& text) { QUARIX_LOG(level, "%s", text.c_str()); }

}  // namespace

std::optional<std::vector<SystemProxy>> AutoUpdateUtility::findProxiesFromAutoConfigurationScriptURL(
    const std::optional<std::string>& scriptURL, const std::string& url) {
  return proxiesFromAutoConfigurationScript(scriptURL, url, "", logLine);
}

platform::Dictionary AutoUpdateUtility::detectProxyForURL(const std::string& url) {
  const auto proxy = detectSystemProxy(url, "", logLine);
  if (!proxy) return {};
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Proxy found. Host: %s, Port: %d, Type: %s", proxy->host->c_str(),
             *proxy->port, proxy->type.c_str());
  // Only the pair of the proxy's own type is set; a type other than these two ends in the empty
  // dictionary.
  if (proxy->type == kProxyTypeHTTPS)
    return {{platform::http::kProxyHTTPSHost, *proxy->host}, {platform::http::kProxyHTTPSPort, *proxy->port}};
  if (proxy->type == kProxyTypeHTTP)
    return {{platform::http::kProxyHTTPHost, *proxy->host}, {platform::http::kProxyHTTPPort, *proxy->port}};
  return {};
}

std::string AutoUpdateUtility::timestampedLine(const std::string& text, std::time_t now) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const platform::LocalTimeParts parts = platform::localTime(now);
  char stamp[64];
  // Months count from 1, so month 3 picks index 2, March, as in "09:05:00 07 March 2024". Even
  // with September the stamp takes 26 characters, well within the buffer.
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d %02d %s %04d", parts.hour, parts.minute, parts.second, parts.day,
                kMonths[(parts.month - 1) % 12], parts.year);
  return text + " at " + stamp;
}

void AutoUpdateUtility::logWithTimestamp(const std::string& text) {
  StatusLog::sendToLogServer(timestampedLine(text, std::time(nullptr)));
}

// The qualifier is needed: the bare name would find this member first and call itself without end.
std::string AutoUpdateUtility::defaultProductIdentifier() { return vendor::defaultProductIdentifier(); }

}  // namespace refresh::vendor
