#pragma once

#include <optional>
#include <string>

#include "platform/trust/ServerTrust.h"

namespace platform::http {

// The authentication method of a server-trust challenge.
inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

// Where a challenge comes from.
struct ProtectionSpace {
  std::string host;
  int port = 0;
  std::string protocol;  // "https"
  std::string authenticationMethod;
};

// How a challenge was answered.
enum class ChallengeDisposition {
  unanswered,
  useCredential,  // for a server-trust challenge: the server is trusted
  performDefaultHandling,
  cancelAuthenticationChallenge,
  rejectProtectionSpace,
  continueWithoutCredential,
};

// A challenge put to a connection's delegate, answered through the calls of
// the platform's challenge sender; the first answer counts. Lives only while
// the delegate is asked, on the thread that asks.
class AuthenticationChallenge {
 public:
  AuthenticationChallenge(ProtectionSpace space, std::optional<platform::trust::ServerTrust> serverTrust)
      : space_(std::move(space)), serverTrust_(std::move(serverTrust)) {}
  AuthenticationChallenge(const AuthenticationChallenge&) = delete;
  AuthenticationChallenge& operator=(const AuthenticationChallenge&) = delete;

  const ProtectionSpace& protectionSpace() const { return space_; }
  // The server's certificates, for a server-trust challenge.
  const platform::trust::ServerTrust* serverTrust() const { return serverTrust_ ? &*serverTrust_ : nullptr; }

  void useCredential() { answer(ChallengeDisposition::useCredential); }
  void cancelAuthenticationChallenge() { answer(ChallengeDisposition::cancelAuthenticationChallenge); }
  void continueWithoutCredentialForAuthenticationChallenge() {
    answer(ChallengeDisposition::continueWithoutCredential);
  }
  void performDefaultHandlingForAuthenticationChallenge() {
    answer(ChallengeDisposition::performDefaultHandling);
  }
  void rejectProtectionSpaceAndContinueWithChallenge() {
    answer(ChallengeDisposition::rejectProtectionSpace);
  }

  ChallengeDisposition disposition() const { return disposition_; }

 private:
  void answer(ChallengeDisposition disposition) {
    if (disposition_ == ChallengeDisposition::unanswered) disposition_ = disposition;
  }

  ProtectionSpace space_;
  std::optional<platform::trust::ServerTrust> serverTrust_;
  ChallengeDisposition disposition_ = ChallengeDisposition::unanswered;
};

}  // namespace platform::http
