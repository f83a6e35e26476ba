/*
 * Holds the strings that a client and the service manager's registry must agree on: the service
 * name, the request selectors, the notification names and a user-info key. The interface is built
 * from the same selector constants that requests are sent with, so the two cannot drift apart.
 */
#pragma once

#include "platform/xpc/Interface.h"

namespace foundation {

// The service manager's endpoint registry, as its clients and its stand-in speak it.
inline constexpr const char* kServiceManagerServiceName = "com.quarix.common.servicemanager";
inline constexpr const char* kSignatureWithReplySelector = "signatureWithReply:";
inline constexpr const char* kRegisterEndpointSelector =
    "registerXPCListenerEndpoint:passkey:controlListenerEndpoint:forService:withReply:";
inline constexpr const char* kLookupEndpointSelector = "xpcListenerEndpointForService:passkey:withReply:";

// Notifications the service manager posts (distributed).
inline constexpr const char* kServiceManagerDidStartNotification =
    "com.quarix.servicemanager.notification.serverdidstart";
inline constexpr const char* kServiceRegistrationRequestNotification =
    "com.quarix.servicemanager.xpc.notification.registration";
inline constexpr const char* kRegistrationRequestNameKey = "requestName";

// A selector added above must be listed here too, or the interface does not declare it.
inline platform::xpc::Interface serviceManagerInterface() {
  return platform::xpc::Interface::withProtocol(
      "QMEServiceManagerXPCInterfaceProtocol",
      {kSignatureWithReplySelector, kRegisterEndpointSelector, kLookupEndpointSelector});
}

}  // namespace foundation
