#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "updated/cycle/LauncherReaper.h"
#include "updated/cycle/ProductDescription.h"
#include "updated/cycle/VendorDownload.h"
#include "updated/daemon/UpdateCycle.h"
#include "updated/mirror/Transfer.h"

// The update cycle of one job: the primary server, then the secondary when
// it failed; each by the vendor road (the vendor downloader) or the mirror
// road (an HTTP or file server's installation directory), ending in the
// installation when there is something new. Worker thread only.
namespace refresh::cycle {

class RefreshCycle : public UpdateCycle {
 public:
  struct Parts {
    ProductDescription product;
    std::unique_ptr<VendorDownloader> vendor;  // none: the vendor road fails to download
    // Whether a manual proxy's host can be reached now.
    std::function<bool(const std::string& host)> proxyReachable;
    // The vendor downloader's "releaseTag" (the subscription) and "localVersion".
    std::function<std::string()> releaseTag;
    std::function<std::string()> localVersion;
    std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  };
  explicit RefreshCycle(Parts parts);

  void perform(const UpdateJob& job, WorkerContext& context) override;
  void watchInstallation(const UpdateJob& job, WorkerContext& context) override;

 private:
  struct Attempt;
  bool attempt(Attempt& run, const ServerSlot& server, const ProxySlot& proxy, bool secondary);
  bool sync(Attempt& run, const ServerSlot& server, const platform::Dictionary* proxy, bool secondaryFollows);
  int vendorRoad(Attempt& run, const ServerSlot& server, const platform::Dictionary* proxy, bool secondaryFollows);

  Parts parts_;
  CachePlaces places_;
  mirror::Transport transport_;  // keeps authentication from one transfer to the next
  // The vendor road's hour limit, for the process's life.
  std::time_t lastUpdate_ = 0;
  bool lastUpdateOK_ = false;
  LauncherReaper reaper_;
};

}  // namespace refresh::cycle
