#pragma once

#include <filesystem>
#include <optional>

#include "platform/value/Value.h"

namespace platform::xpc {

// The address of an anonymous listener: a unique socket path. Endpoints travel
// inside messages (as `toValue()`) and are turned into connections by whoever
// receives them.
class Endpoint {
 public:
  Endpoint() = default;
  explicit Endpoint(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}

  const std::filesystem::path& path() const { return path_; }
  bool isValid() const { return !path_.empty(); }

  Value toValue() const;
  // Nothing for a value that is not an endpoint.
  static std::optional<Endpoint> fromValue(const Value& value);

  friend bool operator==(const Endpoint&, const Endpoint&) = default;

 private:
  std::filesystem::path path_;
};

// Where anonymous listeners put their sockets (below the system root).
std::filesystem::path anonymousListenerDirectory();

}  // namespace platform::xpc
