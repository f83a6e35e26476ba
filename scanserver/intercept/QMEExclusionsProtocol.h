#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kext/ScanInfo.h"
#include "platform/value/Value.h"
#include "scanserver/cleancache/CleanCacheHash.h"

// The questions an interception channel asks its owner (the on-access
// conductor). Called on the channel threads, by all channels at once.
class QMEExclusionsProtocol {
 public:
  virtual ~QMEExclusionsProtocol() = default;

  // True: let the file pass without a scan. Either way `setHash` holds the
  // identity of the file's version afterwards. `content` is the first
  // `contentLength` (0 to 512) bytes of the file.
  virtual bool check(const platform::kext::scaninfo_s& record, const std::uint8_t* content,
                     std::size_t contentLength, cleancache_hash* setHash) = 0;
  // Asked again, now and then, for a request that `check` sent to be scanned
  // while it waits for the channel's session: true when it may pass without
  // a scan after all (its process has been found trusted meanwhile).
  virtual bool mayPassUnscanned(const platform::kext::scaninfo_s& record) = 0;
  // True when the detected potentially unwanted application is authorised.
  virtual bool isAllowedPua(const platform::Dictionary& scanResult) = 0;
  // Takes over a threat after its file was denied.
  virtual void clean(const platform::kext::scaninfo_s& record, const platform::Dictionary& scanResult) = 0;
  // Remembers (forgets) the identity as clean.
  virtual void fileIsClean(const cleancache_hash& hash) = 0;
  virtual void fileIsDirty(const cleancache_hash& hash) = 0;
  // Report throttling.
  virtual bool shouldReport(const std::string& path) = 0;
};
