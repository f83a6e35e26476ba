/*
 * Turns an endpoint into a one-key dictionary holding its socket path, and back again only when
 * the shape of the value and then the folder of the path pass the checks.
 */
#include "platform/xpc/Endpoint.h"

#include "platform/core/SystemPath.h"

namespace platform::xpc {

namespace {
constexpr const char* kEndpointKey = "XPCListenerEndpoint";
}

Value Endpoint::toValue() const { return Value(Dictionary{{kEndpointKey, Value(path_.string())}}); }

std::optional<Endpoint> Endpoint::fromValue(const Value& value) {
  const auto* dictionary = value.asDictionary();
  if (!dictionary || dictionary->size() != 1) return std::nullopt;
  const auto* path = dictionary->find(kEndpointKey);
  if (!path || !path->asString() || path->asString()->empty()) return std::nullopt;
  // Only our own listener folder: an endpoint from a message never names an
  // arbitrary socket of the machine.
  const auto socketPath = std::filesystem::path(*path->asString()).lexically_normal();
  if (socketPath.parent_path() != anonymousListenerDirectory().lexically_normal()) return std::nullopt;
  const auto name = socketPath.filename().string();
  // A path ending in a slash has the directory itself as its parent, so it passes the check above
  // with an empty filename.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return Endpoint(socketPath);
}

std::filesystem::path anonymousListenerDirectory() { return systemPath("/var/run/quarix/xpc"); }

}  // namespace platform::xpc
