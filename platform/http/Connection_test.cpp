/*
 * Runs connections against local server processes, over plain HTTP and TLS, and compares the
 * events a delegate records with the expected list. The tests run the main loop themselves, since
 * responses and outcomes are delivered only while it runs. Trust challenges arrive on the
 * session's thread instead, so their records sit behind a mutex. The fixture supplies a sandboxed
 * root for trust anchors, a directory for the servers' files and a session shared by the
 * connections of a test.
 */
#include "platform/http/Connection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/core/Mutex.h"
#include "testing/certfixtures/CertFixtures.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace platform::http {
namespace {

using httpserver::HttpServerProcess;

const certfixtures::ServerPki& pki() { return certfixtures::sharedServerPki(); }

// Records what a connection tells it, and where.
class RecordingDelegate : public ConnectionDelegate {
 public:
  std::optional<ChallengeDisposition> answer;  // unset: the default handling

  // An answer that is set, even to unanswered, makes the delegate claim the challenge; only an
  // unset one leaves it to the default handling.
  bool canAuthenticateAgainstProtectionSpace(const ProtectionSpace&) override { return answer.has_value(); }
  // Reached only after the delegate has claimed the space, so answer holds a value here. Two
  // dispositions are acted on; with another, such as unanswered, the challenge is recorded and
  // left open.
  void willSendRequestForAuthenticationChallenge(AuthenticationChallenge& challenge) override {
    MutexLock lock(mutex_);
    challenges.push_back({challenge.protectionSpace(), challenge.serverTrust()->certificates().size(),
                          std::this_thread::get_id()});
    if (*answer == ChallengeDisposition::useCredential) challenge.useCredential();
    if (*answer == ChallengeDisposition::cancelAuthenticationChallenge)
      challenge.cancelAuthenticationChallenge();
  }
  void didReceiveResponse(const Response& response) override {
    events.push_back("response " + std::to_string(response.statusCode));
    responses.push_back(response);
    threads.push_back(std::this_thread::get_id());
  }
  void didFailWithError(const Error& error) override {
    events.push_back("error " + std::to_string(error.code));
    threads.push_back(std::this_thread::get_id());
  }
  void didFinishLoading() override {
    events.push_back("finished");
    threads.push_back(std::this_thread::get_id());
  }

  // Runs the main loop until the exchange has ended.
  const std::vector<std::string>& wait() {
    // The last event decides: "response 201" keeps the loop running, while "finished" or a text
    // starting with "error" stops it. After 60 seconds the list is returned as it stands, so a
    // lost event shows up as a mismatch rather than a hang.
    RunLoop::main().runFor(std::chrono::seconds(60), [&] {
      return !events.empty() && (events.back() == "finished" || events.back().rfind("error", 0) == 0);
    });
    return events;
  }

  // Holds copies, because the challenge itself lives only during the delegate call.
  struct Challenge {
    ProtectionSpace space;
    std::size_t certificates;
    std::thread::id thread;
  };
  // Returns a copy made under the lock; the recorded list stays in place.
  std::vector<Challenge> takeChallenges() {
    MutexLock lock(mutex_);
    return challenges;
  }

  std::vector<std::string> events;  // main loop only
  std::vector<Response> responses;
  std::vector<std::thread::id> threads;

 private:
  Mutex mutex_;
  std::vector<Challenge> challenges QX_GUARDED_BY(mutex_);
};

std::string url(const HttpServerProcess& server, const std::string& scheme, const std::string& path) {
  return scheme + "://" + certfixtures::kServerHost + ":" + std::to_string(server.port()) + path;
}

class ConnectionTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;  // no system anchors unless a test adds them
  testkit::TempDir files;
  // Declared last and so destroyed first, while the sandbox and the files still exist.
  Session session;

  std::unique_ptr<HttpServerProcess> tlsServer(const certfixtures::Identity& server,
                                               std::vector<const certfixtures::Identity*> chain,
                                               std::vector<std::string> more = {}) {
    // A TLS server presents its own certificate first and the issuers after it.
    chain.insert(chain.begin(), &server);
    auto arguments = HttpServerProcess::tlsOptions(files.path(), certfixtures::concatenatePem(chain),
                                                   server.privateKeyPem());
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<HttpServerProcess>(arguments);
  }
};

TEST_F(ConnectionTest, TheRequestArrivesAsWrittenAndTheAnswerOnTheCallersLoop) {
  HttpServerProcess server({"--route", "/created", "201", "--route", "/broken", "500", "oops"});
  auto delegate = std::make_shared<RecordingDelegate>();
  Request request;
  request.method = "PUT";
  request.url = url(server, "http", "/created?x=1");
  request.body = std::string(100 * 1024, 'b');  // large enough for libcurl to want "Expect: 100-continue"
  // The length must equal 100 * 1024, or start would refuse the request.
  request.headers = {{"X-Empty", ""}, {"X-One", "value: with colon"}, {"Content-Length", "102400"}};
  ASSERT_NE(Connection::start(session, request, delegate, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(delegate->wait(), (std::vector<std::string>{"response 201", "finished"}));
  // Both events, the response and the end, must have come on the thread that runs this test.
  EXPECT_EQ(delegate->threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
  ASSERT_NE(delegate->responses[0].header("content-type"), nullptr);
  EXPECT_EQ(delegate->responses[0].header("content-type")->value, "text/plain");

  const auto received = server.nextRequest();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->method, "PUT");
  EXPECT_EQ(received->target, "/created?x=1");
  EXPECT_EQ(received->body, request.body);
  // The whole list is compared in order, so an extra header, such as Expect for this large body,
  // fails the test just as a missing one does.
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Host", std::string(certfixtures::kServerHost) + ":" + std::to_string(server.port())},
      {"Accept", "*/*"},  // libcurl's, when the request names none
      {"X-Empty", ""},
      {"X-One", "value: with colon"},
      {"Content-Length", "102400"}};
  EXPECT_EQ(received->headers, headers);

  // A server error is an answer, not a failure; so is a request without a
  // body. A head past any sensible size is neither kept nor delivered.
  auto second = std::make_shared<RecordingDelegate>();
  request.method = "DELETE";
  request.url = url(server, "http", "/broken");
  request.body.clear();
  // The old Content-Length of 102400 would not match the empty body, and start would return null.
  request.headers.clear();
  ASSERT_NE(Connection::start(session, request, second, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(second->wait(), (std::vector<std::string>{"response 500", "finished"}));
  EXPECT_EQ(server.nextRequest()->method, "DELETE");
  // A head of about 1000000 bytes passes the limit of 262144, so the transfer ends inside the head
  // and no response event comes before the error.
  ASSERT_TRUE(server.command("pad-head /huge 1000000"));
  auto huge = std::make_shared<RecordingDelegate>();
  request.url = url(server, "http", "/huge");
  ASSERT_NE(Connection::start(session, request, huge, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(huge->wait(), std::vector<std::string>{"error " + std::to_string(kURLErrorBadServerResponse)});
}

TEST_F(ConnectionTest, ConnectionsThatCannotBeMadeAreRefusedAtOnce) {
  const auto make = [](std::string url, std::vector<Header> headers = {}, std::string body = {}) {
    Request request;
    request.method = "PUT";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
  };
  // Each case breaks one rule. In the last, the header says 5 while the body "four" has 4 bytes.
  const struct {
    const char* name;
    Request request;
  } cases[] = {
      {"not_a_url", make("not a url")},
      {"other_scheme", make("ftp://feedback.localhost/x")},
      {"file_scheme", make("file:///etc/passwd")},
      {"line_break_in_value", make("https://feedback.localhost/x", {{"X", "a\r\nInjected: yes"}})},
      {"bad_name", make("https://feedback.localhost/x", {{"Bad Name", "v"}})},
      {"length_other_than_the_body", make("https://feedback.localhost/x", {{"Content-Length", "5"}}, "four")},
  };
  // No server is running here, so the null results come from the checks made before any transfer
  // starts.
  for (const auto& c : cases)
    EXPECT_EQ(
        Connection::start(session, c.request, std::make_shared<RecordingDelegate>(), RunLoop::main().ref()),
        nullptr)
        << c.name;
}

// Three steps on one session: no anchor, then the right anchor, then the right anchor with a
// certificate for another host. The delegates leave answer unset, so the default evaluation
// decides each time.
TEST_F(ConnectionTest, DefaultTrustIsTheSystemsAnchorsAndTheHost) {
  auto server = tlsServer(pki().server, {&pki().intermediate});
  Request request;
  request.url = url(*server, "https", "/");

  auto untrusted = std::make_shared<RecordingDelegate>();
  ASSERT_NE(Connection::start(session, request, untrusted, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(untrusted->wait(),
            std::vector<std::string>{"error " + std::to_string(kURLErrorServerCertificateUntrusted)});
  EXPECT_TRUE(server->waitForTlsFailure());

  // OpenSSL finds an anchor in a certificate directory by its file name: the subject hash as eight
  // hex digits, then ".0". A hash of 0x1a2b3c gives "001a2b3c.0".
  char hashName[32];
  std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(pki().root.certificate()));
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next connection looks for it.
  std::ofstream(root.makeDir("/etc/ssl/certs") / hashName) << pki().root.certificatePem();
  auto trusted = std::make_shared<RecordingDelegate>();
  ASSERT_NE(Connection::start(session, request, trusted, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(trusted->wait(), (std::vector<std::string>{"response 200", "finished"}));

  // The same anchor does not make a certificate for another host good.
  auto otherHost = tlsServer(pki().otherHostServer, {&pki().intermediate});
  request.url = url(*otherHost, "https", "/");
  auto wrongHost = std::make_shared<RecordingDelegate>();
  ASSERT_NE(Connection::start(session, request, wrongHost, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(wrongHost->wait(),
            std::vector<std::string>{"error " + std::to_string(kURLErrorServerCertificateUntrusted)});
}

TEST_F(ConnectionTest, ADelegateThatAnswersDecidesOnTheSessionThread) {
  // The default handling would refuse this server, so a success can come only from the delegate's
  // answer. It sends no intermediate, which is why one certificate is expected below.
  auto server = tlsServer(pki().foreignServer, {});  // no anchor knows its root
  Request request;
  request.url = url(*server, "https", "/");
  for (const auto answer :
       {ChallengeDisposition::useCredential, ChallengeDisposition::cancelAuthenticationChallenge,
        ChallengeDisposition::unanswered}) {
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->answer = answer;
    ASSERT_NE(Connection::start(session, request, delegate, RunLoop::main().ref()), nullptr);
    const auto expected =
        answer == ChallengeDisposition::useCredential
            ? std::vector<std::string>{"response 200", "finished"}
            : std::vector<std::string>{"error " + std::to_string(kURLErrorServerCertificateUntrusted)};
    EXPECT_EQ(delegate->wait(), expected) << static_cast<int>(answer);
    const auto challenges = delegate->takeChallenges();
    // Each round connects to the same server on the same session, yet must raise its own
    // challenge: an earlier acceptance is not carried over.
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(challenges[0].space.host, certfixtures::kServerHost);
    EXPECT_EQ(challenges[0].space.port, server->port());
    EXPECT_EQ(challenges[0].space.authenticationMethod, kAuthenticationMethodServerTrust);
    EXPECT_EQ(challenges[0].certificates, 1u);
    // Unlike the other events, the challenge must not come on the thread of the run loop.
    EXPECT_NE(challenges[0].thread, std::this_thread::get_id());
  }
}

TEST_F(ConnectionTest, StallsTimeOutClosedPortsFailAndCancelledConnectionsSayNothing) {
  HttpServerProcess server({"--stall", "/slow", "600"});
  Request request;
  request.url = url(server, "http", "/slow");
  // Far shorter than the server's stall of 600 seconds, so the time-out is what ends this
  // transfer.
  request.timeoutInterval = std::chrono::seconds(1);
  auto stalled = std::make_shared<RecordingDelegate>();
  ASSERT_NE(Connection::start(session, request, stalled, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(stalled->wait(), std::vector<std::string>{"error " + std::to_string(kURLErrorTimedOut)});

  // Long enough that the time-out does not end the next transfer before the cancellation does.
  request.timeoutInterval = std::chrono::seconds(60);
  auto cancelled = std::make_shared<RecordingDelegate>();
  auto connection = Connection::start(session, request, cancelled, RunLoop::main().ref());
  // The first call takes the request that timed out, the second the one about to be cancelled.
  // Waiting for it makes sure the cancellation hits a transfer already under way.
  ASSERT_TRUE(server.nextRequest().has_value());
  ASSERT_TRUE(server.nextRequest().has_value());
  connection->cancel();
  // With the test's own reference dropped, the weak pointer expires only once the session has
  // released the connection too.
  std::weak_ptr<Connection> gone = connection;
  connection.reset();
  // Released on the session's thread: nothing wakes the loop, so poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!gone.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone.expired());
  // Gives an event posted by mistake the chance to run before the list is checked.
  RunLoop::main().runFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(cancelled->events.empty());

  // Read while the server still runs; once it is killed nothing listens on the port.
  const int port = server.port();
  server.kill();
  // A numeric address needs no name lookup, so the failure has to come from connecting.
  request.url = std::string("http://127.0.0.1:") + std::to_string(port) + "/";
  auto refused = std::make_shared<RecordingDelegate>();
  ASSERT_NE(Connection::start(session, request, refused, RunLoop::main().ref()), nullptr);
  EXPECT_EQ(refused->wait(),
            std::vector<std::string>{"error " + std::to_string(kURLErrorCannotConnectToHost)});
}

// Like the feedback broker: the delegate owns the session its connection
// runs on, and the last owner may let go on the session's own thread.
TEST_F(ConnectionTest, ADelegateOwningItsSessionMayBeLetGoOnTheSessionsThread) {
  HttpServerProcess server({"--stall", "/slow", "1"});
  struct Owner : RecordingDelegate {
    Session own;
  };
  // The owner holds the session, the running transfer holds the connection, and the connection
  // holds the owner. This circle keeps all of them alive until the transfer ends, after about one
  // second.
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> gone = owner;
  Request request;
  request.url = url(server, "http", "/slow");
  {
    RunLoop ended;  // gone before the answer: the outcome has nowhere to go
    ASSERT_NE(Connection::start(owner->own, request, owner, ended.ref()), nullptr);
  }
  owner.reset();
  ASSERT_TRUE(server.nextRequest().has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The last reference falls when the session drops the finished transfer, so the session is
  // destroyed on its own thread and must not wait for that thread to end.
  while (!gone.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace platform::http
