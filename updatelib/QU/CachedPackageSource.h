#pragma once

#include <memory>
#include <string>

#include "updatelib/bramble/retailer/package_source.h"

namespace bramble {
class advisor;
}

namespace QU {

class Handle;
struct UpdateSource;

// Stands for the connection to a source's network location; nothing to do
// on this platform. Each cached source made below gets a new one.
class NetworkConnector {
 public:
  virtual ~NetworkConnector() = default;
  static void InitNetwork() {}
};

// A cached source of type "auto" for the update source at `location` (its
// own location when empty), over the local source, with the source's
// credentials, proxy and proxy settings and the session's user agent. A
// failure before the source is located is QU::UnexpectedException; no source
// at all, "Can't create stream for update." with detail "url".
bramble::shared_ptr<bramble::package_source> createCachedPackageSource(
    const Handle& session, const UpdateSource& source, std::string location,
    std::shared_ptr<NetworkConnector>& connector,
    const bramble::shared_ptr<bramble::mutable_package_source>& local, bramble::advisor* advisor);

}  // namespace QU
