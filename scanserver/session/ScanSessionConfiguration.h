#pragma once

// What a ScanSessionConfiguration does to a session's engine context: each
// key on its own, in the dictionary's order ("timeout", the flags "archive",
// "pua", "liveprotection", the presets "onaccess", "onaccessmaconly", "web",
// "ondemand", any other key as an engine option). Runs on the scan thread.

#include "platform/value/Value.h"
#include "scanserver/adapter/QaviAdapter.h"

void applyScanSessionConfiguration(scanning_context& context, double& timeout,
                                   const platform::Dictionary& configuration);

// Puts the calling thread in the background band: the lowest nice value and
// the idle I/O class, for the thread alone. False when either is refused.
bool lowerScanThreadPriority();
