#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/Value.h"
#include "updated/daemon/Preferences.h"
#include "updated/vendor/SystemProxy.h"

// What the update cycle shares of the vendor road: product-identifier
// clean-up, the proxy dictionary of the update preferences (in the read
// stream's keys), system proxy detection and time-stamped update log lines.
// Any thread.
namespace refresh::vendor {

// The FTP entries of a manual proxy, kept in the dictionary for whoever
// reads it (the read streams do not).
inline constexpr const char* kProxyFTPHost = "FTPProxy";
inline constexpr const char* kProxyFTPPort = "FTPPort";

class AutoUpdateUtility {
 public:
  // The text without "{" and "}" at either end.
  static std::string sanitizeGuid(const std::string& guid);

  // Proxy type 0 (the system's): detectProxyForURL of the update URL. Type 1
  // (given): host under the http, https and ftp host keys, port under their
  // port keys, then "HTTPUser" and "HTTPPassword", ending at the first
  // missing value. Any other type: nothing, and an error line.
  static std::optional<platform::Dictionary> proxyDictionary(int proxyType, const std::optional<std::string>& proxyUrl,
                                                             int port, const std::optional<std::string>& username,
                                                             const std::optional<std::string>& password,
                                                             const std::string& url);
  // The same for a proxy of the update preferences (an empty text is a missing one).
  static std::optional<platform::Dictionary> proxyDictionary(const ProxySlot& proxy, const std::string& url);

  // The system's proxy for the URL; empty when none applies.
  static platform::Dictionary detectProxyForURL(const std::string& url);
  // The proxies of an auto-configuration script: nothing, as no script is run.
  static std::optional<std::vector<SystemProxy>> findProxiesFromAutoConfigurationScriptURL(
      const std::optional<std::string>& scriptURL, const std::string& url);

  // "<text> at HH:mm:ss dd MMMM yyyy" (local time, English month names, the
  // calendar year) to the log server.
  static void logWithTimestamp(const std::string& text);
  static std::string timestampedLine(const std::string& text, std::time_t now);

  // The product line of vendor updates when the product description names none.
  static std::string defaultProductIdentifier();
};

}  // namespace refresh::vendor
