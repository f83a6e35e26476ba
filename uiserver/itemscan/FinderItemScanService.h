#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/Server.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

// The tray's services entry: other programs of this user (a file manager's
// "Scan with Quarix Anti-Virus", `QuarixTray --scan`) hand it a pasteboard
// of file names to scan. Served under a name in the user's own folder of
// names, for this user alone. Main thread only.
namespace uiserver {

inline constexpr const char* kServicesName = "com.quarix.uiserver.services";
inline constexpr const char* kScanFilesSelector = "scanFiles:userData:error:";
inline constexpr const char* kFilenamesPboardType = "NSFilenamesPboardType";
inline constexpr const char* kURLPboardType = "NSURLPboardType";

class FinderItemScanService {
 public:
  // `scanFiles` gets the file names of a pasteboard.
  explicit FinderItemScanService(std::function<void(const std::vector<std::string>&)> scanFiles);

  // Answers the number of items whose scan started.
  std::int64_t scanFiles(const platform::Value& pasteboard);
  // A selection given as an address starts nothing.
  void scanUrl(const std::string& url) { (void)url; }

  // Claims the name on the loop; false when another tray of this user holds it.
  bool serve(platform::RunLoop& loop);

 private:
  std::function<void(const std::vector<std::string>&)> scanFiles_;
  std::unique_ptr<platform::ipc::Server> server_;
};

// The client: hands the paths (made absolute) to this user's tray. Nothing
// when no tray of this user serves the entry; else the number of items started.
std::optional<std::int64_t> requestScan(const std::vector<std::string>& paths);
// Hands an address to the tray as the pasteboard's URL.
std::optional<std::int64_t> requestUrlScan(const std::string& url);

}  // namespace uiserver
