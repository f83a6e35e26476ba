/*
 * Uploads JSON objects to the feedback server, one PUT request for each, and announces how each
 * response or failure turned out. The static send functions pick one of two process-wide brokers,
 * whose certificates and revocation list are loaded before first use. upload() builds the request
 * and starts the connection; its return value covers only that much. The connection then calls
 * back into the broker, which leaves trust decisions to its server authenticator and reports the
 * outcome as a local notification through post().
 */
#include "support/feedback/QGCTidepostBroker.h"

#include <unistd.h>

#include <cctype>
#include <exception>
#include <filesystem>
#include <mutex>

#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"
#include "platform/json/Json.h"
#include "platform/json/ValidJson.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/Uuid.h"

namespace support {
namespace fs = std::filesystem;
namespace {

// Used both by the constructor and by the session's thread hooks, so that lines from either side
// carry the same identity.
constexpr const char* kLoggerIdentity = "QuarixGenericsCommon";
constexpr const char* kLoggerFacility = "com.quarix.deskguard";

foundation::Error brokerError(long code, std::string description) {
  return foundation::Error{kTidepostBrokerErrorDomain, code, std::move(description), 0};
}

// Lets callers pass null when they do not want the details.
void setError(foundation::Error* out, foundation::Error error) {
  if (out != nullptr) *out = std::move(error);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold.
std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The library bundle's resources when it is installed.
std::optional<std::string> installedLibraryResources() {
  const std::string folder = libraryResourcesFolder();
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  return std::nullopt;
}

// The main program's resources: for a program outside a bundle, its folder.
std::string mainBundleResources() {
  const auto executable = platform::processExecutablePath(::getpid());
  return executable ? fs::path(*executable).parent_path().string() : std::string(".");
}

// One folder supplies both the certificates and the revocation list.
std::shared_ptr<QGCTidepostBroker> brokerFor(const std::string& resources) {
  return QGCTidepostBroker::initWithCertificatePaths({resources},
                                                     (fs::path(resources) / kRevocationListName).string());
}

}  // namespace

std::string libraryResourcesFolder() {
  return platform::systemPath(std::string("/Library/Quarix Anti-Virus/Resources/") +
                              kLibraryBundleIdentifier);
}

std::string feedbackBaseURL() {
  std::string url =
      platform::installSetting(kFeedbackSettingsGroup, kFeedbackBaseURLKey, kDefaultFeedbackBaseURL);
  // requestWithData() appends the folder name directly, so the base must end in a slash: a base
  // ending in "/v1" becomes "/v1/". The empty test comes first because back() on an empty string
  // is undefined.
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}

QGCTidepostBroker::QGCTidepostBroker(std::shared_ptr<platform::certstore::CertificateStore> anchorStore)
    : serverAuthenticator_(std::move(anchorStore)),
      // The trust decision logs from the transfer thread under the broker's identity.
      session_(platform::http::Session::Options{[] { quarixlogger_open(kLoggerIdentity, kLoggerFacility); },
                                                [] { quarixlogger_close(); }}) {
  // Paired with the close in the destructor; the session hooks above open and close separately for
  // their own thread.
  quarixlogger_open(kLoggerIdentity, kLoggerFacility);
}

QGCTidepostBroker::~QGCTidepostBroker() { quarixlogger_close(); }

// Create brokers through this function: it loads the trust data before anyone can start an upload,
// and it puts the object in a shared_ptr, which shared_from_this() in upload() depends on.
std::shared_ptr<QGCTidepostBroker> QGCTidepostBroker::initWithCertificatePaths(
    const std::vector<std::string>& certificatePaths, const std::string& revocationListPath,
    std::shared_ptr<platform::certstore::CertificateStore> anchorStore) {
  auto broker = std::make_shared<QGCTidepostBroker>(std::move(anchorStore));
  for (const auto& folder : certificatePaths) broker->serverAuthenticator_.loadCertificates(folder);
  broker->serverAuthenticator_.loadRevocationList(revocationListPath);
  return broker;
}

// A different object from the one tidepostBrokerwithBundlePath() returns, so a timeout set on one
// has no effect on the other.
std::shared_ptr<QGCTidepostBroker> QGCTidepostBroker::tidepostBroker() {
  // Made once and never destroyed: uploads may still end while the process exits.
  static const std::shared_ptr<QGCTidepostBroker>* const shared =
      std::make_unique<std::shared_ptr<QGCTidepostBroker>>(
          brokerFor(installedLibraryResources().value_or(mainBundleResources())))
          .release();
  return *shared;
}

std::shared_ptr<QGCTidepostBroker> QGCTidepostBroker::tidepostBrokerwithBundlePath(
    const std::string& bundlePath) {
  static std::once_flag once;
  static const std::shared_ptr<QGCTidepostBroker>* shared = nullptr;
  // Only the first call's bundlePath can matter; later calls get the same broker whatever path
  // they pass. Even on the first call an installed library folder takes precedence over the
  // bundle's own Resources.
  std::call_once(once, [&] {
    const std::string resources =
        installedLibraryResources().value_or((fs::path(bundlePath) / "Contents" / "Resources").string());
    shared = std::make_unique<std::shared_ptr<QGCTidepostBroker>>(brokerFor(resources)).release();
  });
  return *shared;
}

// Returns a complete request, or nullopt with the error filled in if the caller supplied one.
// Nothing is sent here.
std::optional<platform::http::Request> QGCTidepostBroker::requestWithData(const platform::Value& object,
                                                                          const std::string& folder,
                                                                          foundation::Error* error) {
  if (!platform::json::isValidJsonObject(object)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "The given data object is invalid and cannot be send via Tidepost");
    setError(error, brokerError(kTidepostBrokerInvalidDataError, "The given data object is invalid"));
    return std::nullopt;
  }
  std::string body;
  // Serialising can still throw after the validity check; the exception becomes an error result
  // here and does not reach the caller. Its message is used as the description unless it is empty.
  try {
    body = platform::json::toJsonText(object);
  } catch (const std::exception& e) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "The given data object is invalid and cannot be send via Tidepost: %s",
               object.description().c_str());
    const std::string reason = e.what();
    setError(error, brokerError(kTidepostBrokerInvalidDataError,
                                reason.empty() ? "The given data object is invalid" : reason));
    return std::nullopt;
  }
  platform::http::Request request;
  request.method = "PUT";
  // A new UUID for each request gives each upload its own file, so one report does not replace
  // another. Folder "reports" gives the base URL followed by "reports/", the lowercase UUID and
  // ".json".
  request.url = feedbackBaseURL() + folder + "/" + lowercase(platform::makeUuidString()) + ".json";
  request.cachePolicy = platform::http::CachePolicy::reloadIgnoringLocalCacheData;
  // A default only; upload() overwrites it with the broker's own interval.
  request.timeoutInterval = std::chrono::seconds(60);
  // Content-Length is taken from body.size(), so the headers must be filled in before the body is
  // moved into the request. The size is in bytes, not characters.
  request.headers = {{"Authorization", ""},
                     {"x-amz-acl", "bucket-owner-full-control"},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/json; charset=utf-8"},
                     {"Content-Length", std::to_string(static_cast<unsigned long>(body.size()))}};
  request.body = std::move(body);
  return request;
}

// True means that the connection was started, not that the data arrived. The final result comes
// later as a notification, so a caller that needs it must observe that and not rely on error.
bool QGCTidepostBroker::upload(const platform::Value& object, const std::string& folder,
                               foundation::Error* error) {
  auto request = requestWithData(object, folder, error);
  if (!request) return false;
  request->timeoutInterval = timeoutInterval();
  // shared_from_this() throws std::bad_weak_ptr if the broker is not owned by a shared_ptr. The
  // run loop handed over is that of the calling thread.
  const auto connection = platform::http::Connection::start(session_, std::move(*request), shared_from_this(),
                                                            platform::RunLoop::current().ref());
  if (!connection) {
    const std::string base = feedbackBaseURL();
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "The connection to the Tidepost doamin %s%s/ failed", base.c_str(),
               folder.c_str());
    setError(error, brokerError(kTidepostBrokerConnectionError, "Unable to connect to " + base + " server"));
    return false;
  }
  return true;
}

bool QGCTidepostBroker::sendData(const platform::Value& object, const std::string& folder,
                                 foundation::Error* error) {
  return tidepostBroker()->upload(object, folder, error);
}

// bundlePath has an effect only if this is the first use of the bundle-path broker in the process.
bool QGCTidepostBroker::sendDataWithBundlePath(const platform::Value& object, const std::string& folder,
                                               const std::string& bundlePath, foundation::Error* error) {
  return tidepostBrokerwithBundlePath(bundlePath)->upload(object, folder, error);
}

std::chrono::milliseconds QGCTidepostBroker::timeoutInterval() const {
  platform::MutexLock lock(mutex_);
  return timeoutInterval_;
}

// The lock allows a change while another thread is in upload(). Requests already started keep the
// interval they were given.
void QGCTidepostBroker::setTimeoutInterval(std::chrono::milliseconds interval) {
  platform::MutexLock lock(mutex_);
  timeoutInterval_ = interval;
}

bool QGCTidepostBroker::canAuthenticateAgainstProtectionSpace(const platform::http::ProtectionSpace& space) {
  return QGCServerAuthenticator::canAuthenticateAgainstProtectionSpace(space);
}

void QGCTidepostBroker::willSendRequestForAuthenticationChallenge(
    platform::http::AuthenticationChallenge& challenge) {
  serverAuthenticator_.verifyServerAuthenticationForChallenge(challenge);
}

// Handled exactly like willSendRequestForAuthenticationChallenge(), so the trust decision is the
// same whichever callback delivers the challenge.
void QGCTidepostBroker::didReceiveAuthenticationChallenge(
    platform::http::AuthenticationChallenge& challenge) {
  serverAuthenticator_.verifyServerAuthenticationForChallenge(challenge);
}

// Success and failure share one notification name and one key, so observers can tell them apart
// only by the text. Changing any text passed in here therefore changes what observers see. The
// sender tells which broker it was.
void QGCTidepostBroker::post(const std::string& result) {
  platform::Notification notification;
  notification.name = kQMETidepostBrokerSendDataNotification;
  notification.sender = this;
  notification.userInfo = platform::Value(platform::Dictionary{{kQMETidepostBrokerSendDataResult, result}});
  platform::NotificationCenter::local().post(notification);
}

void QGCTidepostBroker::didReceiveResponse(const platform::http::Response& response) {
  // Without HTTP there is no status code to judge, so this case posts its own text and returns
  // before the common post() below.
  if (!response.isHttp) {
    QUARIX_LOG(
        platform::ASL_LEVEL_ERR,
        "Unexpected response for Tidepost URL request. Expected kind of class NSHTTPURLResponse. Received %s",
        response.description().c_str());
    post("Connection received unexpected response class.");
    return;
  }
  const auto status = static_cast<unsigned long>(response.statusCode);
  // The longer success text takes 64 characters with a three-digit status, so it fits with its
  // terminator.
  char text[128];
  // Any 2xx status counts as success, so 200 and 204 both do, while 304 or 404 is reported as
  // "HTTP error 304" or "HTTP error 404".
  if (response.statusCode >= 200 && response.statusCode <= 299) {
    std::snprintf(text, sizeof text, "Feedback json file was successfully uploaded (status code: %lu).",
                  status);
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "%s", text);
  } else {
    std::snprintf(text, sizeof text, "HTTP error %lu", status);
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "%s", text);
  }
  post(text);
}

// Covers failures reported as a connection error, where no status code is involved; the
// description goes to observers as well as to the log.
void QGCTidepostBroker::didFailWithError(const platform::http::Error& error) {
  const std::string text = "Connection error: " + error.description();
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "%s", text.c_str());
  post(text);
}

// Posts as well, so that observers also hear of an upload that ended at the authentication step.
void QGCTidepostBroker::didCancelAuthenticationChallenge(const platform::http::AuthenticationChallenge&) {
  const std::string text = "Connection did cancel authentication challenge";
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "%s", text.c_str());
  post(text);
}

}  // namespace support
