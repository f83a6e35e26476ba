#pragma once

#include <string>

#include "foundation/extensions/Error.h"

// The errors of the heartbeat's keychain (QGCKeychain and its key folder).
namespace support {

inline constexpr const char* kQGCKeychainErrorDomain = "QGCKeychainErrorDomain";

enum QGCKeychainErrorCode : long {
  kQGCKeychainErrorInvalidCertificate = 1,  // no certificate in the text, or not a usable one
  kQGCKeychainErrorStore = 2,               // the store or key folder could not be read or changed
  kQGCKeychainErrorNotFound = 3,            // nothing of that description is kept
  kQGCKeychainErrorKey = 4,                 // a key or request could not be made
  kQGCKeychainErrorNotAnEndpointLabel = 5,  // a key label without the key-label prefix
  kQGCKeychainErrorNoRequest = 6,           // a certificate for which no request is open
};

// Fills `error` when one is given.
inline void setKeychainError(foundation::Error* error, QGCKeychainErrorCode code, std::string text) {
  if (error) *error = foundation::Error{kQGCKeychainErrorDomain, code, std::move(text), 0};
}

}  // namespace support
