#pragma once

namespace poke {

// Whether the daemon follows a failed primary server with a secondary one:
// "SecondaryServer" of the update preferences as the daemon merges its two
// files, each read only when it is a regular file of the preferences' owner.
bool hasSecondary();

}  // namespace poke
