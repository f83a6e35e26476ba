/*
 * Drives the broker end to end: real uploads go over TLS to a test server, and each outcome comes
 * back as a notification that a test collects by running a loop. The main path is upload, which
 * only starts the transfer, then a wait, then checks of the posted text, the captured log and what
 * the server saw. A table of certificate chains covers the trust decision, and single tests cover
 * request format, status codes, refused input, lost servers, threads and the two shared brokers.
 * Trust material and settings must be on disk before the broker that reads them is made or used.
 */
#include "support/feedback/QGCTidepostBroker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "platform/codesign/OpenSsl.h"
#include "platform/json/Json.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/settings/InstallSettings.h"
#include "support/trust/TrustTestSupport.h"
#include "testing/httpserver/FeedbackStore.h"

namespace {

namespace fs = std::filesystem;
using support::QGCTidepostBroker;
using trusttest::SyslogCapture;

// Registered from a static initialiser, so it is in place before any test runs. GoogleTest takes
// ownership of the environment, so nothing here may delete it.
const auto* const kSyslog = ::testing::AddGlobalTestEnvironment(new SyslogCapture);

// Trust cases keep raw pointers into this object, such as &pki().server, so it has to outlive
// them; hence the reference to a shared instance and not a copy.
const certfixtures::ServerPki& pki() { return certfixtures::sharedServerPki(); }

// The notifications of one broker, as they arrive on the main run loop.
class Outcomes {
 public:
  // Filtering on the sender keeps the outcomes of other brokers out of the counts. The handler
  // captures this, so the object has to stay at its address while the token lives.
  explicit Outcomes(const QGCTidepostBroker* broker)
      : token_(platform::NotificationCenter::local().addObserver(
            platform::NotificationFilter(support::kQMETidepostBrokerSendDataNotification, std::nullopt,
                                         broker),
            [this](const platform::Notification& notification) {
              results_.push_back(notification.userInfo.asDictionary()
                                     ->find(support::kQMETidepostBrokerSendDataResult)
                                     ->stringValue());
              // Grows in step with results_, so its size also tells how many outcomes have arrived
              // so far.
              threads_.push_back(std::this_thread::get_id());
            })) {}

  // Runs the main loop until `count` outcomes have arrived (generous deadline).
  const std::vector<std::string>& wait(std::size_t count = 1) {
    // The count is a total since construction, not a number of further outcomes: wait(2) after
    // wait(1) waits for one more. At the deadline it returns what has arrived, so a caller that
    // indexes the result checks the size first. The returned reference is to the live vector,
    // which later waits extend.
    platform::RunLoop::main().runFor(std::chrono::seconds(60), [&] { return results_.size() >= count; });
    return results_;
  }
  const std::vector<std::thread::id>& threads() const { return threads_; }

 private:
  std::vector<std::string> results_;
  std::vector<std::thread::id> threads_;
  // Declared last so that both vectors exist before the observer is registered, and so that the
  // token is destroyed before the vectors its handler writes to.
  platform::ObserverToken token_;
};

const std::string kUploaded200 = "Feedback json file was successfully uploaded (status code: 200).";

class TidepostBrokerTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  testkit::TempDir resources{"quarix-broker-resources"};

  // Tests compare log counts with exact numbers, so lines left by an earlier test in the same
  // process would break them.
  void SetUp() override { SyslogCapture::clear(); }

  // A broker whose trust material is a resources folder holding the list.
  std::shared_ptr<QGCTidepostBroker> broker(
      const std::optional<std::vector<X509*>>& authorities = std::nullopt,
      const std::optional<std::vector<X509*>>& certificates = std::nullopt) {
    // The list has to be written before the broker is made, because the authenticator loads it at
    // that point. A second call in one test overwrites the same file. No certificate file is put
    // beside it, so the anchors come from the default store alone.
    trusttest::writeRevocationList(resources.path() / "revocations.plist", authorities, certificates);
    return QGCTidepostBroker::initWithCertificatePaths({resources.path().string()},
                                                       (resources.path() / "revocations.plist").string());
  }
};

// The trust decision against real TLS servers: which chains are trusted.
struct TrustCase {
  const char* name;
  // Called in the test body and not while the table is built. The pointers are borrowed, so
  // whatever owns the certificates has to outlive the call.
  std::function<std::vector<X509*>()> chain;  // presented, server first
  // Supplies the private key, which has to belong to the first certificate of the chain or the
  // server could not complete a handshake.
  const certfixtures::Identity* server;
  // An absent list and an empty one are different inputs: most rows pass nullopt, while
  // other_authority_revoked passes an empty certificate list.
  std::optional<std::vector<X509*>> revokedAuthorities;
  std::optional<std::vector<X509*>> revokedCertificates;
  bool trusted;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const TrustCase& c) { return out << c.name; }

class TrustDecisionTest : public TidepostBrokerTest, public ::testing::WithParamInterface<TrustCase> {};

// Starts a server with the row's chain, uploads one small object and compares three views of the
// verdict: the authenticator's flag, the posted text with its log line, and what the server
// experienced.
TEST_P(TrustDecisionTest, UploadSucceedsOnlyForATrustedServer) {
  const TrustCase& c = GetParam();
  std::string chainPem;
  // The order is kept as given, server certificate first, since TLS servers expect their own
  // certificate at the head of a chain file.
  for (X509* certificate : c.chain()) chainPem += platform::codesign::certificatePem(certificate);
  httpserver::FeedbackStore store(root, {chainPem, c.server->privateKeyPem(), true, {}});
  auto uploader = broker(c.revokedAuthorities, c.revokedCertificates);
  Outcomes outcomes(uploader.get());

  foundation::Error error;
  // This has to succeed for untrusted rows too: upload returns true once the connection exists,
  // and the trust decision comes later, during the handshake.
  ASSERT_TRUE(uploader->upload(platform::Value(platform::Dictionary{{"a", 1}}), "featureusage", &error));
  const auto& results = outcomes.wait();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(uploader->serverAuthenticator().isTrusted(), c.trusted);
  if (c.trusted) {
    EXPECT_EQ(results[0], kUploaded200);
    EXPECT_EQ(SyslogCapture::count("Server connection successfully validated"), 1);
    ASSERT_TRUE(store.server().nextRequest().has_value());
  } else {
    // rfind with position 0 can match only at the start, so this is a prefix test; the remainder
    // of the error text is left open. Every refused row has to end in the same code, whatever the
    // reason for the refusal.
    EXPECT_EQ(results[0].rfind("Connection error: Error Domain=NSURLErrorDomain Code=-1202 ", 0), 0u)
        << results[0];
    EXPECT_EQ(SyslogCapture::count("Server connection failed validation"), 1);
    // The client's report is not enough: the server must have seen the handshake fail as well.
    EXPECT_TRUE(store.server().waitForTlsFailure());
  }
}

// The closing lambda turns each row's name into the test name, for example
// Chains/TrustDecisionTest.UploadSucceedsOnlyForATrustedServer/expired. Names must therefore be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Chains, TrustDecisionTest,
    ::testing::Values(
        TrustCase{"trusted_chain",
                  [] {
                    // The root is not sent, so trust depends on finding it among the anchors. The
                    // rows below vary this baseline.
                    return std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate()};
                  },
                  &pki().server, std::nullopt, std::nullopt, true},
        TrustCase{"wrong_host",
                  [] {
                    // The intermediate is the same as in the trusted row, so the server
                    // certificate is the only difference in what is presented.
                    return std::vector<X509*>{pki().otherHostServer.certificate(),
                                              pki().intermediate.certificate()};
                  },
                  &pki().otherHostServer, std::nullopt, std::nullopt, false},
        TrustCase{
            "expired",
            [] {
              return std::vector<X509*>{pki().expiredServer.certificate(), pki().intermediate.certificate()};
            },
            &pki().expiredServer, std::nullopt, std::nullopt, false},
        TrustCase{"unknown_root", [] { return std::vector<X509*>{pki().foreignServer.certificate()}; },
                  &pki().foreignServer, std::nullopt, std::nullopt, false},
        // Listed under "Certificates": refused although the server's own certificate is sound.
        TrustCase{"intermediate_revoked_as_certificate",
                  [] {
                    return std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate()};
                  },
                  &pki().server, std::nullopt, std::vector<X509*>{pki().intermediate.certificate()}, false},
        // Listed under "CertificateAuthorities": the verified chain runs through it.
        TrustCase{"intermediate_revoked_as_authority",
                  [] {
                    return std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate()};
                  },
                  &pki().server, std::vector<X509*>{pki().intermediate.certificate()}, std::nullopt, false},
        TrustCase{"anchor_revoked_as_authority",
                  [] {
                    // The server never sends the root, so a refusal here shows that the authority
                    // check covers the anchor the verified chain ends in, not just the presented
                    // certificates.
                    return std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate()};
                  },
                  &pki().server, std::vector<X509*>{pki().root.certificate()}, std::nullopt, false},
        // An authority outside the chain changes nothing.
        TrustCase{"other_authority_revoked",
                  [] {
                    return std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate()};
                  },
                  &pki().server, std::vector<X509*>{pki().foreignRoot.certificate()}, std::vector<X509*>{},
                  true},
        // A presented certificate whose signature cannot be read cannot be checked against the list.
        TrustCase{"unreadable_signature_in_chain",
                  [] {
                    // Static because the lambda returns raw pointers: a local copy would be freed
                    // on return, before the test body turns the chain into PEM.
                    static const certfixtures::CertificatePtr damaged =
                        certfixtures::withEmptySignature(pki().foreignRoot.certificate());
                    // The first two certificates are exactly the trusted row's, so the third,
                    // which the path to the root does not need, is what turns the verdict.
                    return std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate(),
                                              damaged.get()};
                  },
                  &pki().server, std::nullopt, std::nullopt, false}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// Sends the same object twice and inspects the raw requests. The name literal below is split
// before its "e" because a hexadecimal escape takes in every hex digit that follows, so \x9Fe
// would be read as one character.
TEST_F(TidepostBrokerTest, TheServerReceivesThePutWithExactlyThePartsHeaders) {
  httpserver::FeedbackStore store(root);
  auto uploader = broker();
  Outcomes outcomes(uploader.get());
  // Non-ASCII text and a body large enough that libcurl would ask to continue.
  const platform::Value object(platform::Dictionary{{"name",
                                                     "Gr\xC3\xBC\xC3\x9F"
                                                     "e \xE2\x82\xAC"},
                                                    {"list", platform::Array{1, true, nullptr, 2.5}},
                                                    {"padding", std::string(200 * 1024, 'x')}});
  foundation::Error error;
  ASSERT_TRUE(uploader->upload(object, "featureusage", &error));
  ASSERT_TRUE(uploader->upload(object, "featureusage", &error));
  // Both texts are equal, so the check holds whichever upload finishes first.
  EXPECT_EQ(outcomes.wait(2), (std::vector<std::string>{kUploaded200, kUploaded200}));

  const auto first = store.server().nextRequest();
  const auto second = store.server().nextRequest();
  ASSERT_TRUE(first && second);
  // The file name has the form of a random (version 4) UUID in lower case: the third group has to
  // start with 4.
  const std::regex target(
      "/feedback/featureusage/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\.json");
  EXPECT_TRUE(std::regex_match(first->target, target)) << first->target;
  // Two uploads of one object need different names, or the second would replace the first in the
  // store.
  EXPECT_NE(first->target, second->target);
  EXPECT_EQ(first->method, "PUT");
  EXPECT_EQ(first->version, "HTTP/1.1");
  const std::string json = platform::json::toJsonText(object);
  EXPECT_EQ(first->body, json);
  EXPECT_EQ(first->body.find('\n'), std::string::npos);
  // A vector comparison fixes the order of the headers as well as their values, and fails on any
  // extra one, such as the Expect header libcurl adds to large bodies. Content-Length counts
  // bytes, not characters: the name's 7 characters are 11 bytes in UTF-8.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Host", std::string(certfixtures::kServerHost) + ":" + std::to_string(store.server().port())},
      {"Authorization", ""},
      {"x-amz-acl", "bucket-owner-full-control"},
      {"Accept", "application/json"},
      {"Content-Type", "application/json; charset=utf-8"},
      {"Content-Length", std::to_string(json.size())}};
  EXPECT_EQ(first->headers, expected);
}

// The codes sit on both sides of the border between success and error: 299 still counts as
// uploaded, 300 is already an HTTP error.
TEST_F(TidepostBrokerTest, StatusCodesGiveTheirResultTexts) {
  httpserver::FeedbackStore store(
      root, {{},
             {},
             true,
             {"--route", "/feedback/s299/*", "299", "--route", "/feedback/s300/*", "300", "--route",
              "/feedback/s404/*", "404", "--route", "/feedback/s500/*", "500"}});
  auto uploader = broker();
  Outcomes outcomes(uploader.get());
  const platform::Value object(platform::Array{"x"});
  for (const char* folder : {"s299", "s300", "s404", "s500"}) {
    foundation::Error error;
    ASSERT_TRUE(uploader->upload(object, folder, &error));
    // The size is the number received so far, so the four rounds wait for totals of 1, 2, 3 and 4.
    outcomes.wait(outcomes.threads().size() + 1);  // one at a time, so the texts keep their order
  }
  EXPECT_EQ(outcomes.wait(4),
            (std::vector<std::string>{"Feedback json file was successfully uploaded (status code: 299).",
                                      "HTTP error 300", "HTTP error 404", "HTTP error 500"}));
  EXPECT_EQ(SyslogCapture::count("HTTP error 500"), 1);
}

// The three objects fail for different reasons: a date inside a dictionary, a bare string at the
// top level, and raw data inside an array. No server is started, as the refusal comes before any
// connection.
TEST_F(TidepostBrokerTest, InvalidObjectsAreRefusedWithCodeOneAndSendNothing) {
  auto uploader = broker();
  for (const platform::Value& object :
       {platform::Value(platform::Dictionary{{"when", platform::Date{0}}}), platform::Value("text"),
        platform::Value(platform::Array{platform::Value::dataFrom("x")})}) {
    foundation::Error error;
    EXPECT_FALSE(QGCTidepostBroker::requestWithData(object, "featureusage", &error).has_value());
    EXPECT_FALSE(uploader->upload(object, "featureusage", &error));
    EXPECT_EQ(error.domain, support::kTidepostBrokerErrorDomain);
    EXPECT_EQ(error.code, support::kTidepostBrokerInvalidDataError);
    EXPECT_EQ(error.localizedDescription, "The given data object is invalid");
  }
  // Three objects, each refused once by requestWithData and once by upload, give 3 x 2 = 6 log
  // lines.
  EXPECT_EQ(SyslogCapture::count("The given data object is invalid and cannot be send via Tidepost"), 6);
}

TEST_F(TidepostBrokerTest, ABaseUrlThatIsNoUrlGivesCodeZero) {
  root.makeDir("/Library/Quarix Anti-Virus/Settings");
  // The value already ends in a slash, so none is added and the messages below can quote it
  // unchanged. The settings folder has to exist before this write.
  ASSERT_TRUE(platform::plist::write(platform::installSettingsPath("feedback"),
                                     platform::Value(platform::Dictionary{{"BaseURL", "not a url/"}}),
                                     platform::plist::Format::Xml));
  auto uploader = broker();
  foundation::Error error;
  // The failure is reported through the return value and the error, so no outcome is awaited here.
  EXPECT_FALSE(uploader->upload(platform::Value(platform::Array{}), "featureusage", &error));
  EXPECT_EQ(error.code, support::kTidepostBrokerConnectionError);
  EXPECT_EQ(error.localizedDescription, "Unable to connect to not a url/ server");
  EXPECT_EQ(SyslogCapture::count("The connection to the Tidepost doamin not a url/featureusage/ failed"), 1);
}

TEST_F(TidepostBrokerTest, ServerGoneAndStalledServerEndInConnectionErrors) {
  // The stall has to outlast the one-second time-out set below, or the server would answer and the
  // upload would succeed.
  httpserver::FeedbackStore store(root, {{}, {}, true, {"--stall", "/feedback/slow/*", "600"}});
  auto uploader = broker();
  uploader->setTimeoutInterval(std::chrono::seconds(1));
  Outcomes outcomes(uploader.get());
  foundation::Error error;
  ASSERT_TRUE(uploader->upload(platform::Value(platform::Array{}), "slow", &error));
  // Shows that the request reached the server, so the failure that follows comes from waiting for
  // the answer and not from connecting.
  ASSERT_TRUE(store.server().nextRequest().has_value());
  const auto& results = outcomes.wait();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind(
                "Connection error: Error Domain=NSURLErrorDomain Code=-1001 \"The request timed out.\"", 0),
            0u)
      << results[0];

  // With the server gone, the same broker is used again: an earlier time-out must not spoil later
  // uploads, and the new failure has its own code.
  store.server().kill();
  ASSERT_TRUE(uploader->upload(platform::Value(platform::Array{}), "featureusage", &error));
  ASSERT_EQ(outcomes.wait(2).size(), 2u);
  EXPECT_EQ(outcomes.wait(2)[1].rfind("Connection error: Error Domain=NSURLErrorDomain Code=-1004 ", 0), 0u)
      << outcomes.wait(2)[1];
}

TEST_F(TidepostBrokerTest, TheOutcomeArrivesOnTheSendersLoopAndNeverOnOneThatHasEnded) {
  httpserver::FeedbackStore store(root, {{}, {}, true, {"--stall", "/feedback/slow/*", "1"}});
  auto uploader = broker();
  // Atomic because the handler runs on the thread that posts: the count is expected to be 1 after
  // the first thread ends, though the main loop has not run by then.
  std::atomic<int> delivered{0};
  auto token = platform::NotificationCenter::local().addObserver(
      platform::NotificationFilter(support::kQMETidepostBrokerSendDataNotification),
      [&](const platform::Notification&) { ++delivered; });

  // A thread with its own loop sends, runs the loop until the outcome, and ends.
  std::thread::id sender, receiver;
  std::thread([&] {
    platform::RunLoop loop;
    sender = std::this_thread::get_id();
    auto own = platform::NotificationCenter::local().addObserver(
        platform::NotificationFilter(support::kQMETidepostBrokerSendDataNotification),
        [&](const platform::Notification&) { receiver = std::this_thread::get_id(); });
    loop.runFor(std::chrono::milliseconds(0));
    foundation::Error error;
    // The predicate does the sending, so the upload starts from inside the running loop. The flag
    // lives in the mutable lambda between evaluations, which keeps a successful upload from being
    // repeated. A failed ASSERT_TRUE here leaves only the thread's lambda, not the test.
    ASSERT_TRUE(loop.runFor(std::chrono::seconds(60), [&, sent = false]() mutable {
      if (!sent) sent = uploader->upload(platform::Value(platform::Array{}), "featureusage", &error);
      // A default-constructed id stands for no thread, so this stays false until the handler has
      // run.
      return receiver != std::thread::id();
    }));
  }).join();
  // Read after join, so the plain ids need no lock.
  EXPECT_EQ(receiver, sender);
  EXPECT_EQ(delivered, 1);

  // This one's loop is gone before the stalled server answers.
  std::thread([&] {
    platform::RunLoop loop;
    loop.runFor(std::chrono::seconds(60), [&, sent = false]() mutable {
      foundation::Error error;
      if (!sent) sent = uploader->upload(platform::Value(platform::Array{}), "slow", &error);
      // True as soon as the upload has started, so the loop ends at once and is destroyed with its
      // thread while the server still holds back the answer.
      return sent;
    });
  }).join();
  ASSERT_TRUE(store.server().nextRequest().has_value());
  // The first request belongs to the finished upload; this second one shows that the stalled
  // upload really reached the server.
  ASSERT_TRUE(store.server().nextRequest().has_value());
  // The server answers after its stall; wait until the transfer is done with the broker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A running transfer shares ownership of the broker, so a count of 1 means that only this test
  // still holds it. The count is polled because it falls on another thread.
  while (uploader.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(uploader.use_count(), 1);
  // Gives an outcome wrongly sent to the main loop the chance to arrive before the count is
  // checked again.
  platform::RunLoop::main().runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(delivered, 1);
}

TEST_F(TidepostBrokerTest, TheSharedBrokerTakesTheLibraryBundlesTrustMaterial) {
  // The shared broker is made once per process and reads its material then, so the folder has to
  // be filled before the first call to tidepostBroker().
  const fs::path library =
      root.makeDir(std::string("/Library/Quarix Anti-Virus/Resources/") + support::kLibraryBundleIdentifier);
  trusttest::writeRevocationList(library / "revocations.plist",
                                 std::vector<X509*>{pki().foreignRoot.certificate()}, std::nullopt);
  {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself and returns its length; the
    // caller frees it with OPENSSL_free.
    const int size = i2d_X509(pki().root.certificate(), &der);
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // before the broker reads it.
    std::ofstream(library / "root.der", std::ios::binary).write(reinterpret_cast<char*>(der), size);
    OPENSSL_free(der);
  }
  httpserver::FeedbackStore store(root);
  auto shared = QGCTidepostBroker::tidepostBroker();
  EXPECT_EQ(shared, QGCTidepostBroker::tidepostBroker());
  EXPECT_EQ(shared->serverAuthenticator().revocationList()->revokedCAs(),
            std::set<std::string>{trusttest::signatureOf(pki().foreignRoot.certificate())});
  EXPECT_EQ(shared->serverAuthenticator().certificateData().size(), 1u);

  Outcomes outcomes(shared.get());
  foundation::Error error;
  // Goes through the same shared instance, which is why the observer filtered on it receives the
  // outcome.
  ASSERT_TRUE(QGCTidepostBroker::sendData(platform::Value(platform::Dictionary{}), "featureusage", &error));
  EXPECT_EQ(outcomes.wait(), std::vector<std::string>{kUploaded200});
}

TEST_F(TidepostBrokerTest, TheBundlePathBrokerFallsBackToTheBundlesResources) {
  const fs::path bundle = resources.path() / "Installer.app";
  // This test does not install the library bundle, so the broker has to fall back to this folder;
  // the single revoked certificate checked below shows that it did.
  trusttest::writeRevocationList(bundle / "Contents/Resources/revocations.plist", std::nullopt,
                                 std::vector<X509*>{pki().foreignServer.certificate()});
  auto shared = QGCTidepostBroker::tidepostBrokerwithBundlePath(bundle.string());
  // The path counts only on the first call, so a different one still gives the same broker. The
  // "/x" passed further down is ignored for the same reason.
  EXPECT_EQ(shared, QGCTidepostBroker::tidepostBrokerwithBundlePath("/elsewhere"));
  EXPECT_EQ(shared->serverAuthenticator().revocationList()->revokedCertificates().size(), 1u);

  httpserver::FeedbackStore store(root);
  Outcomes outcomes(shared.get());
  foundation::Error error;
  ASSERT_TRUE(QGCTidepostBroker::sendDataWithBundlePath(platform::Value(platform::Array{}), "featureusage",
                                                        "/x", &error));
  EXPECT_EQ(outcomes.wait(), std::vector<std::string>{kUploaded200});
}

// Calls the delegate methods directly, since an HTTPS upload would not produce a response that is
// not HTTP. Both results still have to reach observers through the run loop.
TEST_F(TidepostBrokerTest, ResponsesOfAnotherKindAndCancelledChallengesArePostedToo) {
  auto uploader = broker();
  Outcomes outcomes(uploader.get());
  platform::http::Response other;
  other.isHttp = false;
  other.url = "https://example.invalid/";
  uploader->didReceiveResponse(other);
  platform::http::AuthenticationChallenge challenge({}, std::nullopt);
  uploader->didCancelAuthenticationChallenge(challenge);
  EXPECT_EQ(outcomes.wait(2), (std::vector<std::string>{"Connection received unexpected response class.",
                                                        "Connection did cancel authentication challenge"}));
  EXPECT_EQ(SyslogCapture::count("Unexpected response for Tidepost URL request. Expected kind of class "
                                 "NSHTTPURLResponse. Received " +
                                 other.description()),
            1);
  EXPECT_FALSE(uploader->connectionShouldUseCredentialStorage());
}

}  // namespace
