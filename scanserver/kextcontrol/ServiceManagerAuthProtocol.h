#pragma once

// The service manager's key server, which hands out the key that registers
// a process with the on-access kernel extension.

#include "foundation/distobj/RemoteProtocol.h"

inline constexpr const char* kServiceManagerAuthName = "com.quarix.common.servicemanager.auth";
inline constexpr const char* kServiceManagerAuthProtocolName = "ServiceManagerAuthProtocol";
// Answers the key as data, or nil when it has none.
inline constexpr const char* kRetrieveKeySelector = "retrieveKey";

// Makes the protocol known to the process (once) and answers it.
const RemoteProtocol& serviceManagerAuthProtocol();
