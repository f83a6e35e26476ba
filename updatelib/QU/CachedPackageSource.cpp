/*
 * Builds the package source for an update: it gathers credentials, proxy data and user agent,
 * locates the upstream source from them, and puts the local source in front of it as a cache. The
 * caller also receives a new connector through the reference argument, even when locating fails
 * afterwards.
 */
#include "updatelib/QU/CachedPackageSource.h"

#include "updatelib/QU/Handle.h"
#include "updatelib/QU/UpdateSource.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/cached_package_source.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/http_source_specific_data.h"

namespace QU {

bramble::shared_ptr<bramble::package_source> createCachedPackageSource(
    const Handle& session, const UpdateSource& source, std::string location,
    std::shared_ptr<NetworkConnector>& connector,
    const bramble::shared_ptr<bramble::mutable_package_source>& local, bramble::advisor* advisor) {
  std::string credentials;
  // A lone colon stands for an empty name and password; user "u" with password "p" would give
  // "u:p".
  std::string proxy = ":";
  std::string proxyCredentials = ":";
  try {
    credentials = source.userName + ":" + source.password;
    if (!source.proxy.empty()) {
      proxy = source.proxy;
      proxyCredentials = source.proxyUserName + ":" + source.proxyPassword;
    }
    connector = std::make_shared<NetworkConnector>();
    // The parameter is a copy, so the fallback does not reach the caller, but the error detail
    // below shows it.
    if (location.empty()) location = source.location;
  } catch (...) {
    throw UnexpectedException();
  }
  bramble::http_source_specific_data data(proxy, proxyCredentials, "QuarixPokeLibrary/1.0", true,
                                          source.proxySettings);
  data.user_agent_override = session.userAgent();
  // Outside the try block, so an exception thrown while locating reaches the caller unchanged.
  const auto upstream = bramble::package_source::locate(L"auto", utils::NarrowToWide(location),
                                                        utils::NarrowToWide(credentials), &data, nullptr);
  if (!upstream)
    throw bramble::detailed_exception("Can't create stream for update.",
                                      bramble::detailed_exception::details_type{{"url", location}});
  return bramble::create_cached_package_source(upstream, local, advisor);
}

}  // namespace QU
