#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/value/Value.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"

namespace scanagent {

// The clean configuration of a run from the scan's options. When a threat
// may be moved to the default move folder, its text becomes the system's
// place of that folder, which is made when missing: sticky, writable and
// not listable by everyone (1733), so every owner can move into it, none
// can see or take away what another moved there.
platform::Dictionary cleanConfigurationFor(platform::Dictionary options);

// The user a scan's moves and deletes act as: the owner of a user's scan;
// nothing for root's (the clean daemon's own rights).
std::optional<CleanDOwner> fileOwnerOfScan(uid_t ownerUid);

}  // namespace scanagent
