#pragma once

#include "platform/value/Value.h"

// The peer-authentication tokens of distributed-objects connections (and of
// the service-manager broker): two 16-byte values, the same in every process
// of one boot, built from constant tables and the low byte of the boot time.
//
// The tables are installation settings (group "PeerAuthentication", keys
// "SystemProfileTable" and "ClientProfileTable", 16 bytes of data each) with
// compiled-in defaults, so every program of one installation holds the same.

// Boot time of the machine in whole seconds; -1.0 (after printing the error
// with the prefix "sysctl") when it cannot be read.
double systemBootTime();

// Sent by every client; servers accept only this.
platform::Data systemProfileData();
// Sent by every server; clients accept only this.
platform::Data clientProfileData();

// The same tokens for a given boot time (what another boot would give).
platform::Data systemProfileDataForBootTime(double bootTime);
platform::Data clientProfileDataForBootTime(double bootTime);
