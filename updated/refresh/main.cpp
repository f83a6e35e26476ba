// QuarixRefresh, the update daemon: serves the update status and commands on
// its two sockets and runs update jobs on its worker thread.

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "updated/cycle/RefreshCycle.h"
#include "updated/cycle/VendorAdapter.h"
#include "updated/daemon/RefreshMain.h"
#include "updated/mirror/Reachability.h"

int main() {
  refresh::RefreshDaemon::Options options;
  refresh::cycle::RefreshCycle::Parts parts;
  parts.product = refresh::cycle::fr_update_init();
  parts.vendor = std::make_unique<refresh::cycle::LibraryVendorDownloader>();
  parts.proxyReachable = [](const std::string& host) {
    const auto reachability = refresh::mirror::QAVReachability::reachabilityWithHostName(host);
    return reachability && reachability->currentReachabilityStatus() == refresh::mirror::kReachable;
  };
  // Read from the configuration daemon when a vendor download starts.
  parts.releaseTag = [] {
    const auto update = QAVGlobalSettingsClient::updateSettingsClientWithDelegate(nullptr);
    platform::Value tag = update->objectForKey("Subscription");
    if (!tag.isString()) tag = update->defaultSubscription();
    return tag.stringValue();
  };
  parts.localVersion = [] {
    const platform::Value version =
        QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr)->versionDictionary();
    const platform::Value* product = version.isDictionary() ? version.dictionaryValue().find("ProductVersion") : nullptr;
    return product && product->isString() ? product->stringValue() : std::string();
  };
  options.cycle = std::make_unique<refresh::cycle::RefreshCycle>(std::move(parts));
  return refresh::runRefreshDaemon(std::move(options));
}
