/*
 * Holds both ends of a scan request. The client functions pack paths or an address into a
 * pasteboard and send it over a connection in the user's scope; the service unpacks it and passes
 * the paths to its callback. serve() must have claimed the name before a client can connect.
 */
#include "uiserver/itemscan/FinderItemScanService.h"

#include <unistd.h>

#include <filesystem>

#include "platform/ipc/Connection.h"

namespace uiserver {

FinderItemScanService::FinderItemScanService(std::function<void(const std::vector<std::string>&)> scanFiles)
    : scanFiles_(std::move(scanFiles)) {}

std::int64_t FinderItemScanService::scanFiles(const platform::Value& pasteboard) {
  // File names take precedence: if that entry is present but yields no path, the answer is 0 and
  // the address is not looked at.
  if (const platform::Value* names = pasteboard.find(kFilenamesPboardType)) {
    std::vector<std::string> paths;
    if (const platform::Array* array = names->asArray()) {
      // Entries that are empty or not strings are skipped and not counted, so "/a" and "" together
      // give 1.
      for (const auto& name : *array)
        if (name.isString() && !name.asString()->empty()) paths.push_back(*name.asString());
    }
    if (paths.empty()) return 0;
    scanFiles_(paths);
    return static_cast<std::int64_t>(paths.size());
  }
  if (const platform::Value* url = pasteboard.find(kURLPboardType)) {
    if (url->isString() && url->asString()->rfind("file://", 0) == 0) scanUrl(*url->asString());
  }
  return 0;
}

bool FinderItemScanService::serve(platform::RunLoop& loop) {
  platform::ipc::SelectorTable table;
  table.add(kScanFilesSelector, [this](const std::vector<platform::Value>& arguments,
                                       const platform::ipc::CallContext& context) -> platform::Value {
    // The folder is this user's alone; the check holds should it ever not be.
    if (context.peer.uid != ::getuid()) throw platform::ipc::Exception("NSInvalidArgumentException", "not this user's");
    return platform::Value(arguments.empty() ? std::int64_t{0} : scanFiles(arguments[0]));
  });
  auto server = std::make_unique<platform::ipc::Server>(loop, std::move(table));
  // server_ is set only once the name is held; on failure the new server ends with this call.
  if (!server->registerName(kServicesName, nullptr, platform::ipc::NameScope::User)) return false;
  server_ = std::move(server);
  return true;
}

namespace {

std::optional<std::int64_t> send(const platform::Value& pasteboard) {
  platform::ipc::ConnectionOptions options;
  options.scope = platform::ipc::NameScope::User;
  auto connection = platform::ipc::Connection::connect(kServicesName, options);
  if (!connection) return std::nullopt;
  try {
    // The two empty values fill the selector's other argument places; the handler reads only the
    // first.
    return connection->call(kScanFilesSelector, {pasteboard, platform::Value(), platform::Value()}).int64Value();
  } catch (const platform::ipc::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::int64_t> requestScan(const std::vector<std::string>& paths) {
  platform::Array names;
  for (const auto& path : paths) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    // Made absolute here because the tray may run in another folder. If that fails, the path is
    // sent as given, only normalised.
    names.push_back(platform::Value((error ? std::filesystem::path(path) : absolute).lexically_normal().string()));
  }
  return send(platform::Value(platform::Dictionary{{kFilenamesPboardType, platform::Value(std::move(names))}}));
}

std::optional<std::int64_t> requestUrlScan(const std::string& url) {
  return send(platform::Value(platform::Dictionary{{kURLPboardType, platform::Value(url)}}));
}

}  // namespace uiserver
