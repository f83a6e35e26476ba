#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "uiserver/itemscan/FinderItemScan.h"

// The tray's item scans: each selection becomes a stored one-off scan and a
// document showing it; the stored records of this user's earlier item scans
// go at start. Main thread only.
namespace uiserver {

class FinderItemScans {
 public:
  // `scans` is the scans domain of the configuration daemon; the partners'
  // `remove` and `closed` are filled in here.
  FinderItemScans(platform::ui::Application& application, QAVGlobalSettingsProtocol& scans,
                  FinderItemScanPartners partners);

  // Starts one scan of the paths; the document it shows.
  FinderItemScan& scanFiles(const std::vector<std::string>& paths);
  void removeOldFinderItemScans();
  const std::list<std::unique_ptr<FinderItemScan>>& documents() const { return documents_; }

 private:
  void remove(const std::string& identifier);
  // Stores the record and reads it back: false when the daemon does not have it.
  bool store(FinderItemScan& document);

  platform::ui::Application& application_;
  QAVGlobalSettingsProtocol& scans_;
  FinderItemScanPartners partners_;
  std::list<std::unique_ptr<FinderItemScan>> documents_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace uiserver
