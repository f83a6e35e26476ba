#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/extensions/Error.h"
#include "platform/certstore/CertificateStore.h"
#include "platform/core/Mutex.h"
#include "platform/http/Connection.h"
#include "platform/http/Session.h"
#include "platform/value/Value.h"
#include "support/trust/QGCServerAuthenticator.h"

namespace support {

// Posted (in-process) with the outcome of every upload: object = the broker
// (as the notification's sender), user info {kQMETidepostBrokerSendDataResult: text}.
inline constexpr const char* kQMETidepostBrokerSendDataNotification = "com.quarix.tidepostbroker.sent.data";
inline constexpr const char* kQMETidepostBrokerSendDataResult = "TidepostBrokerSendDataResult";

inline constexpr const char* kTidepostBrokerErrorDomain = "com.quarix.tidepost.broker";
inline constexpr long kTidepostBrokerConnectionError = 0;   // the connection could not be created
inline constexpr long kTidepostBrokerInvalidDataError = 1;  // not valid JSON, or not serialisable

// The library bundle, whose resources folder holds the trust material
// (certificate files "*.der" and "revocations.plist"). Its folder under the
// installation: "/Library/Quarix Anti-Virus/Resources/<identifier>".
inline constexpr const char* kLibraryBundleIdentifier = "com.quarix.deskguard.QuarixGenericsCommon";
inline constexpr const char* kRevocationListName = "revocations.plist";
std::string libraryResourcesFolder();

// The feedback store's base URL: install setting "feedback"/"BaseURL", an
// absolute HTTPS URL ending in "/" (one is added when missing).
inline constexpr const char* kFeedbackSettingsGroup = "feedback";
inline constexpr const char* kFeedbackBaseURLKey = "BaseURL";
inline constexpr const char* kDefaultFeedbackBaseURL = "https://tidepost.quarix.com/feedback/";
std::string feedbackBaseURL();

// Uploads one JSON document at a time to the feedback store over HTTPS, with
// its server authenticator judging the server, and reports each outcome
// through kQMETidepostBrokerSendDataNotification on the run loop of the
// thread that sent it (which must keep running its loop until then; a loop
// that has ended gets nothing).
//
// Threads: any thread may send; the trust decision runs on the broker's
// transfer thread, everything else on the sender's run loop.
class QGCTidepostBroker : public platform::http::ConnectionDelegate,
                          public std::enable_shared_from_this<QGCTidepostBroker> {
 public:
  // The shared broker, made on first use from the library bundle's
  // resources folder, or the main program's folder when the bundle is not
  // installed.
  static std::shared_ptr<QGCTidepostBroker> tidepostBroker();
  // A second shared broker, made on first use from the library bundle's
  // resources folder, or "<bundle path>/Contents/Resources" without it;
  // later calls ignore the path.
  static std::shared_ptr<QGCTidepostBroker> tidepostBrokerwithBundlePath(const std::string& bundlePath);

  // The upload request of the object into the folder, or nothing with an
  // error of code 1.
  static std::optional<platform::http::Request> requestWithData(const platform::Value& object,
                                                                const std::string& folder,
                                                                foundation::Error* error);
  // Starts the upload through tidepostBroker(); YES once the connection
  // exists. The outcome arrives only as the notification.
  static bool sendData(const platform::Value& object, const std::string& folder, foundation::Error* error);
  // The same through tidepostBrokerwithBundlePath(bundlePath).
  static bool sendDataWithBundlePath(const platform::Value& object, const std::string& folder,
                                     const std::string& bundlePath, foundation::Error* error);

  // A broker whose authenticator loads each certificate folder in order,
  // then the revocation list (real paths). Anchors come from `anchorStore`,
  // the "Server_Cert_Label" store unless a test gives another.
  static std::shared_ptr<QGCTidepostBroker> initWithCertificatePaths(
      const std::vector<std::string>& certificatePaths, const std::string& revocationListPath,
      std::shared_ptr<platform::certstore::CertificateStore> anchorStore =
          QGCServerAuthenticator::serverCertificateStore());
  ~QGCTidepostBroker() override;

  // What sendData does with a shared broker, on this one.
  bool upload(const platform::Value& object, const std::string& folder, foundation::Error* error);

  QGCServerAuthenticator& serverAuthenticator() { return serverAuthenticator_; }
  // The request time-out, 60 s unless changed (tests).
  std::chrono::milliseconds timeoutInterval() const QX_EXCLUDES(mutex_);
  void setTimeoutInterval(std::chrono::milliseconds interval) QX_EXCLUDES(mutex_);

  // The connection's delegate.
  bool canAuthenticateAgainstProtectionSpace(const platform::http::ProtectionSpace& space) override;
  void willSendRequestForAuthenticationChallenge(platform::http::AuthenticationChallenge& challenge) override;
  void didReceiveAuthenticationChallenge(platform::http::AuthenticationChallenge& challenge);
  bool connectionShouldUseCredentialStorage() override { return false; }
  void didReceiveResponse(const platform::http::Response& response) override;
  void didFailWithError(const platform::http::Error& error) override;
  void didCancelAuthenticationChallenge(const platform::http::AuthenticationChallenge& challenge);

  // Use initWithCertificatePaths.
  explicit QGCTidepostBroker(std::shared_ptr<platform::certstore::CertificateStore> anchorStore);

 private:
  void post(const std::string& result);

  QGCServerAuthenticator serverAuthenticator_;
  platform::http::Session session_;
  mutable platform::Mutex mutex_;
  std::chrono::milliseconds timeoutInterval_ QX_GUARDED_BY(mutex_){std::chrono::seconds(60)};
};

}  // namespace support
