/*
 * Reads packages' files over HTTP and HTTPS from a local test server and checks both sides: what
 * the reader gets and what requests arrived. The parameterised tests run for both stream paths of
 * the fixture. A test usually puts files or routes, starts the server, locates a source at its
 * URL, fetches, and then looks through the recorded requests. Failures are compared by kind and
 * full message, and a final fetch of a marker bounds the requests to be counted.
 */
#include "updatelib/bramble/retailer/http_package_source.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "testing/certfixtures/CertFixtures.h"
#include "updatelib/bramble/retailer/http_source_specific_data.h"
#include "updatelib/bramble/retailer/http_stream_source.h"
#include "updatelib/bramble/retailer/http_test_support.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"

namespace {

using brambletest::fetch;
using brambletest::outcome;
using brambletest::stream_path;
using httpserver::ReceivedRequest;

using brambletest::recording_hook;

// Null means the request carried no such header, which the tests keep apart from an empty value.
const std::string* header(const ReceivedRequest& request, const std::string& name) {
  return request.header(name);
}

class HttpSourceTest : public ::testing::TestWithParam<stream_path> {
 protected:
  // Runs for each test, so package_source_init must bear being called repeatedly in one process.
  HttpSourceTest() : http_(GetParam()) { package_source_init(); }

  bramble::shared_ptr<bramble::package_source> source(const std::string& base,
                                                      const std::wstring& credentials = L"",
                                                      const bramble::source_specific_data* data = nullptr,
                                                      bramble::stream_open_hook* hook = nullptr) {
    return bramble::package_source::locate(L"http", utils::NarrowToWide(base), credentials, data, hook);
  }
  // Ends a count of requests: everything the server reports before this one.
  std::vector<ReceivedRequest> requests_until_marker(const bramble::package_source& on) {
    // The marker is fetched through the source under test, so a hook set on that source records
    // its two events as well.
    EXPECT_EQ(fetch(on, L"marker").kind, "ok");
    return http_.server().requestsBefore("/base/marker");
  }

  brambletest::http_fixture http_;
};

INSTANTIATE_TEST_SUITE_P(Paths, HttpSourceTest, ::testing::Values(stream_path::plain, stream_path::mavericks),
                         brambletest::path_name);

TEST_P(HttpSourceTest, ReadsFilesBelowTheBaseAndAnEmptyBodyAsAnEmptyStream) {
  std::string large(300 * 1024, '\0');
  // The bytes run 0, 7, 14 and so on, and repeat after 251. As 251 is a prime, the pattern does
  // not line up with buffers sized by powers of two, and a lost or doubled block changes the text.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  http_.put("base/dir/large.dat", large);
  http_.serve({"--route", "/base/empty", "200"});
  recording_hook hook;
  auto from = source(http_.url("/base"), L"user:pw");
  from->set_stream_open_hook(&hook);

  EXPECT_EQ(fetch(*from, L"dir/large.dat").text, large);
  const auto empty = from->read_stream(bramble::file_location(L"empty"));
  ASSERT_TRUE(empty);
  // The end of an empty body must set eof without bad; bad is how a broken body shows itself.
  EXPECT_EQ(empty->get(), std::char_traits<char>::eof());
  EXPECT_TRUE(empty->eof());
  EXPECT_FALSE(empty->bad());

  // Requests are handed out in the order they arrived, so this is the large file's.
  const auto first = http_.server().nextRequest();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "GET");
  EXPECT_EQ(first->target, "/base/dir/large.dat");
  EXPECT_EQ(first->version, "HTTP/1.1");
  const std::string full = http_.url("/base/dir/large.dat");
  const std::wstring wide = utils::NarrowToWide(full), empty_url = http_.wurl("/base/empty");
  // The hook hears the full URL, and an empty body counts as a successful open with both of its
  // calls.
  EXPECT_EQ(hook.calls, (std::vector<std::wstring>{L"before http " + wide, L"after http " + wide,
                                                   L"before http " + empty_url, L"after http " + empty_url}));
}

TEST_P(HttpSourceTest, UnsuccessfulAnswersThrowTheirExceptionsAfterTheBodyIsReadAway) {
  http_.serve({"--route", "/base/missing", "404", "the error page",  //
               "--route", "/base/gateway", "502", "bad gateway",     //
               "--route", "/base/busy", "503",                       //
               "--route", "/base/moved", "301",                      //
               "--route", "/base/teapot", "418"});
  // 404 and 418 end as stream exceptions, 502 as a gateway error that keeps its code, and 503 and
  // the 301 as server exceptions. The fault helper supplies the part of the message about the
  // wire.
  const struct {
    const char* name;
    const char* kind;
    std::string text;
  } cases[] = {
      {"missing", "stream_exception",
       "Cannot create stream " + http_.url("/base/missing") + http_.fault("HTTP 404", "/base/missing")},
      {"gateway", "gateway_error 502",
       "Error on proxy or gateway server. HTTP response code: 502" + http_.fault("HTTP 502", "/base/gateway")},
      {"busy", "http_server_exception",
       "Cannot locate server for " + http_.url("/base/busy") + http_.fault("HTTP 503", "/base/busy")},
      {"moved", "http_server_exception",
       "Cannot locate server for " + http_.url("/base/moved") + http_.fault("HTTP 301", "/base/moved")},
      {"teapot", "stream_exception",
       "Cannot create stream " + http_.url("/base/teapot") + http_.fault("HTTP 418", "/base/teapot")},
  };
  recording_hook hook;
  auto from = source(http_.url("/base"));
  from->set_stream_open_hook(&hook);
  for (const auto& c : cases) {
    const outcome got = fetch(*from, utils::NarrowToWide(c.name));
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.text, c.text) << c.name;
  }
  // Each failure is one request, and the hook never hears an open end.
  EXPECT_EQ(requests_until_marker(*from).size(), std::size(cases));
  // A search from position 0 backwards can match only at the start, so this counts the events that
  // begin with "after".
  const auto ends = std::count_if(hook.calls.begin(), hook.calls.end(),
                                  [](const std::wstring& event) { return event.rfind(L"after", 0) == 0; });
  EXPECT_EQ(ends, 1);  // the marker's
  // Five opens that failed give five before events, and the marker adds a before and an after:
  // seven in all.
  EXPECT_EQ(hook.calls.size(), std::size(cases) + 2);

  // The refused connection is told in the same form as an HTTP status, with the address and the
  // path.
  const std::string closed = "http://127.0.0.1:1/base/";
  const outcome refused = fetch(*source(closed), L"file");
  EXPECT_EQ(refused.kind, "http_server_exception");
  EXPECT_EQ(refused.text,
            "Cannot locate server for " + closed + "file: connection refused from 127.0.0.1:1 for /base/file");
}

TEST_P(HttpSourceTest, EscapesInNamesReachTheServerAsWritten) {
  http_.put("base/a b", "space");
  http_.put("base/a/b", "slash");
  http_.put("base/c#d", "hash");
  http_.put("base/e?f", "question");
  http_.put("base/g%h", "percent");
  http_.serve();
  auto from = source(http_.url("/base"));
  // The blank in "a b" is escaped on the way out, while escapes already in a name are left alone.
  // Escaping again would turn "a%2Fb" into "a%252Fb", and decoding would turn "c%23d" into a name
  // with a fragment.
  const struct {
    const wchar_t* name;
    const char* target;
    const char* body;
  } cases[] = {
      {L"a b", "/base/a%20b", "space"},     {L"a%2Fb", "/base/a%2Fb", "slash"},
      {L"c%23d", "/base/c%23d", "hash"},    {L"e%3Ff", "/base/e%3Ff", "question"},
      {L"g%25h", "/base/g%25h", "percent"},
  };
  for (const auto& c : cases) {
    // The body shows that the server found the right file; the target below shows the form in
    // which the name travelled.
    EXPECT_EQ(fetch(*from, c.name).text, c.body) << c.target;
    const auto seen = http_.server().nextRequest();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, c.target);
  }
}

TEST_P(HttpSourceTest, AChallengeThatIsNeverMetIsAskedSixTimes) {
  http_.serve({"--route", "/base/locked", "401"});
  const struct {
    const wchar_t* credentials;
    const char* authorization;  // what the five answers carry (null: none)
  } cases[] = {
      {L"", nullptr},
      {L":", "Basic Og=="},  // an empty name and password, unlike ":" for a proxy
      {L"who:pa:ss", "Basic d2hvOnBhOnNz"},
  };
  for (const auto& c : cases) {
    auto from = source(http_.url("/base"), c.credentials);
    const outcome got = fetch(*from, L"locked");
    EXPECT_EQ(got.kind, "http_authentication_error");
    EXPECT_EQ(got.text, "Couldn't authenticate user for resource with host server. URL was: " +
                            http_.url("/base/locked") + http_.fault("HTTP 401", "/base/locked"));
    const auto seen = requests_until_marker(*from);
    // One request before a challenge is known, then five answers to it, after which the read gives
    // up.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(header(seen[0], "Authorization"), nullptr);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const std::string* sent = header(seen[i], "Authorization");
      // Without credentials the five repeats go out as bare as the first request.
      if (c.authorization == nullptr) {
        EXPECT_EQ(sent, nullptr);
      } else {
        // A missing header is compared as an empty text, so it fails the check instead of
        // dereferencing null.
        EXPECT_EQ(sent ? *sent : "", c.authorization);
      }
    }
  }
}

TEST_P(HttpSourceTest, BasicAndDigestAreAnsweredInOneRequestWithTheWholePassword) {
  http_.put("base/secret", "the secret");
  for (const char* scheme : {"basic", "digest"}) {
    // The password holds colons itself: the user name ends at the first one, and cutting at a
    // later one would fail the login.
    http_.serve({"--auth", "/base/secret", scheme, "who", "pa:ss:word"});
    // A new source for each scheme, so that nothing learned in the basic round is carried into the
    // digest round.
    auto from = source(http_.url("/base"), L"who:pa:ss:word");
    EXPECT_EQ(fetch(*from, L"secret").text, "the secret") << scheme;
    const auto seen = requests_until_marker(*from);
    // The challenge and its answer: credentials are not sent before the server asks.
    ASSERT_EQ(seen.size(), 2u) << scheme;
    EXPECT_EQ(seen[0].status, 401);
    EXPECT_EQ(header(seen[0], "Authorization"), nullptr);
    EXPECT_EQ(seen[1].status, 200);
    // A digest answer depends on the server's challenge, so only its presence is checked here; the
    // 200 shows that it was right.
    ASSERT_NE(header(seen[1], "Authorization"), nullptr);
  }
}

TEST_P(HttpSourceTest, ProxyChallengesAreAnsweredWithTheProxyCredentials) {
  http_.put("base/file", "through the proxy");
  // Kept by reference to confirm at the end that a request let through by the proxy arrived here.
  auto& origin = http_.serve();
  httpserver::HttpServerProcess proxy({"--proxy", "--proxy-auth", "digest", "pu", "p:w"});
  const platform::Dictionary settings{{"HTTPProxy", "127.0.0.1"}, {"HTTPPort", proxy.port()}};
  const struct {
    const char* credentials;
    const char* kind;
    std::size_t requests;  // at the proxy
  } cases[] = {
      {"pu:p:w", "ok", 2},
      {"pu:wrong", "proxy_authentication_error", 6},
      {":", "proxy_authentication_error", 6},  // none: asked with empty credentials
  };
  for (const auto& c : cases) {
    // Declared before the source that is given its address, so it is destroyed after that source.
    const bramble::http_source_specific_data data(":", c.credentials, "", true, &settings);
    auto from = source(http_.url("/base"), L"", &data);
    const outcome got = fetch(*from, L"file");
    EXPECT_EQ(got.kind, c.kind) << c.credentials;
    if (got.kind != "ok") {
      EXPECT_EQ(got.text, "Couldn't authenticate user for resource with gateway or proxy server. URL was: " +
                              http_.url("/base/file") + http_.fault("HTTP 407", "/base/file"));
    }
    std::vector<ReceivedRequest> seen;
    // Stops at the expected count so as not to wait for a request that will not come. If fewer
    // arrive, the loop ends by itself and the size check reports it.
    while (auto request = proxy.nextRequest()) {
      seen.push_back(*request);
      if (seen.size() == c.requests) break;
    }
    ASSERT_EQ(seen.size(), c.requests) << c.credentials;
    // A plain HTTP request to a proxy names the whole URL as its target, not just the path.
    EXPECT_EQ(seen.front().target, http_.url("/base/file"));
    EXPECT_EQ(header(seen.front(), "Proxy-Authorization"), nullptr);
    // For the proxy, ":" stands for no credentials, so the six requests must all lack the header.
    // The server's credentials treat ":" as an empty name and password, which are sent.
    if (std::string(c.credentials) == ":") {
      for (const auto& request : seen) {
        EXPECT_EQ(header(request, "Proxy-Authorization"), nullptr);
      }
    }
    if (got.kind == "ok") {
      ASSERT_NE(header(seen.back(), "Proxy-Authorization"), nullptr);
      // The proxy's success is not enough: the origin must have been asked too.
      EXPECT_TRUE(origin.nextRequest());
    }
  }
}

TEST_P(HttpSourceTest, ServerCredentialsNeverGoWhereARedirectionLeads) {
  auto& server = http_.serve({"--auth", "/other/*", "basic", "who", "pw"});
  // The redirection leads to another host address, where the path asks for the very credentials
  // the source holds.
  ASSERT_TRUE(server.command("redirect /base/file 302 " + http_.url("/other/file", "127.0.0.2")));
  auto from = source(http_.url("/base"), L"who:pw");
  // The credentials would be accepted there, so sending them would make this fetch succeed. The
  // failure is the proof that they were held back.
  EXPECT_EQ(fetch(*from, L"file").kind, "http_authentication_error");
  const auto seen = requests_until_marker(*from);
  ASSERT_EQ(seen.size(), 12u);  // six attempts, each redirected
  for (const auto& request : seen) {
    EXPECT_EQ(header(request, "Authorization"), nullptr) << request.address << request.target;
    // The two comparisons must agree: the second address sees just the redirected path, and the
    // first address just the original one.
    EXPECT_EQ(request.address == "127.0.0.2", request.target == "/other/file");
  }
}

TEST_P(HttpSourceTest, ABodyThatBreaksOffIsAFailureNotAnEnd) {
  // The limit of 1 lies far below the 30 given to the stalling routes, so the reader gives up long
  // before the server goes on.
  http_.set_timeouts("1");
  http_.put("base/file", std::string(200 * 1024, 'x'));
  http_.serve({"--cut", "/base/cut", "50000", "--extra-length", "/base/short", "100", "--stall-body",
               "/base/slow-body", "30", "--stall", "/base/slow-head", "30"});
  for (const char* name : {"cut", "short", "slow-body", "slow-head"})
    http_.put(std::string("base/") + name, std::string(200 * 1024, 'x'));
  auto from = source(http_.url("/base"));
  // The first three break off after a 200 head has arrived, so they are stream exceptions that
  // name the status. The last has no head at all, hence no status, and counts as a server that did
  // not answer.
  const struct {
    const wchar_t* name;
    const char* kind;
    std::string text;
  } cases[] = {
      {L"cut", "stream_exception",
       "Cannot create stream " + http_.url("/base/cut") + http_.fault("body cut short after HTTP 200", "/base/cut")},
      {L"short", "stream_exception",
       "Cannot create stream " + http_.url("/base/short") +
           http_.fault("body cut short after HTTP 200", "/base/short")},
      {L"slow-body", "stream_exception",
       "Cannot create stream " + http_.url("/base/slow-body") +
           http_.fault("body cut short after HTTP 200", "/base/slow-body")},
      {L"slow-head", "http_server_exception",
       "Cannot locate server for " + http_.url("/base/slow-head") + http_.fault("no answer in time", "/base/slow-head")},
  };
  for (const auto& c : cases) {
    const outcome got = fetch(*from, c.name);
    EXPECT_EQ(got.kind, c.kind) << c.text;
    EXPECT_EQ(got.text, c.text);
  }
  // A reader that does not ask for exceptions sees a bad stream, not an end.
  auto cut = from->read_stream(bramble::file_location(L"cut"));
  ASSERT_TRUE(cut);
  char buffer[65536];
  // Reads until the stream fails; the data itself does not matter here.
  while (cut->read(buffer, sizeof buffer)) {
  }
  // An exception thrown inside a stream buffer is turned into badbit by the istream unless the
  // caller has asked for exceptions. A plain end would have set eofbit.
  EXPECT_TRUE(cut->bad());
  EXPECT_FALSE(cut->eof());
}

TEST_P(HttpSourceTest, BothUserAgentForms) {
  http_.serve();
  auto composed = source(http_.url("/base"), L"the user:pw");
  // No such file was put up and the outcome is ignored: the request's headers are what counts.
  fetch(*composed, L"any");
  bramble::http_source_specific_data data(":", ":", "QuarixPokeLibrary/1.0", true, nullptr);
  // Replaces the whole composed text, so neither the agent passed to the constructor nor the user
  // name appears in the second request.
  data.user_agent_override = "Quarix Refresh/4.2";
  auto overridden = source(http_.url("/base"), L"the user:pw", &data);
  fetch(*overridden, L"any");
  const auto first = http_.server().nextRequest();
  const auto second = http_.server().nextRequest();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*header(*first, "User-Agent"), "QuarixPokeLibrary/1.0 QDDS/2.0 (u=\"the user\")");
  EXPECT_EQ(*header(*second, "User-Agent"), "Quarix Refresh/4.2");
}

TEST_P(HttpSourceTest, NamesThatLeaveTheBaseAreNotRequested) {
  http_.put("base/inner/b", "inside");
  http_.serve();
  auto from = source(http_.url("/base/inner"));
  // Two steps up from "/base/inner" leave the base, so the answer is a null stream.
  EXPECT_EQ(fetch(*from, L"../../secret").kind, "null");
  // The ".." is resolved before the request is made: "a" need not exist, and the server sees plain
  // "b".
  EXPECT_EQ(fetch(*from, L"a/../b").kind, "ok");
  // The first request to arrive is the one for "b", which shows that the refused name sent
  // nothing.
  const auto seen = http_.server().nextRequest();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/base/inner/b");
}

// Reads the files in a process limited to 256 descriptors; the exit code
// says whether every one came whole.
[[noreturn]] void read_many_with_few_descriptors(const bramble::package_source& from) {
  rlimit limit{};
  // Lowering the hard limit along with the soft one keeps the process from raising it again.
  limit.rlim_cur = limit.rlim_max = 256;
  // Exit code 2 marks a limit that could not be set, 1 a file that did not come whole. _Exit
  // leaves at once, without running destructors or exit handlers.
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
  // With a single descriptor left open per file, the limit would be reached before file 256, long
  // before the loop ends.
  for (int i = 0; i < 10000; ++i) {
    const outcome got = fetch(from, L"many/" + std::to_wstring(i));
    if (got.text != "0123456789abcdef") {
      std::fprintf(stderr, "file %d: %s %s\n", i, got.kind.c_str(), got.text.c_str());
      std::_Exit(1);
    }
  }
  std::_Exit(0);
}

// Every stream closes with its buffer: thousands of files through one source
// need no more descriptors than a few.
TEST_P(HttpSourceTest, TenThousandFilesInAProcessOfTwoHundredFiftySixDescriptors) {
  // This style runs the test program anew for the child instead of going on in a bare fork, which
  // matters when the parent may have threads. The child repeats the test from its start up to the
  // statement below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  http_.serve({"--route", "/base/many/*", "200", "0123456789abcdef"});
  auto from = source(http_.url("/base"));
  // The empty pattern accepts whatever the child writes to its error output; the exit code
  // decides.
  EXPECT_EXIT(read_many_with_few_descriptors(*from), ::testing::ExitedWithCode(0), "");
}

// Adds certificates to the HTTP fixture. The tests written for the base fixture are not run again
// for this one, and it needs an instantiation of its own.
class HttpsSourceTest : public HttpSourceTest {
 protected:
  void add_anchor() {
    const auto& pki = certfixtures::sharedServerPki();
    const auto folder = http_.root().makeDir("/etc/ssl/certs");
    char name[32];
    // OpenSSL looks up an anchor in a folder by file name: the hash of the subject in eight hex
    // digits, then a counter, which is 0 for the first certificate with that hash.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(pki.root.certificate()));
    std::ofstream(folder / name) << pki.root.certificatePem();
  }
  httpserver::HttpServerProcess& serve_tls() {
    const auto& pki = certfixtures::sharedServerPki();
    // The intermediate is sent along with the server's certificate, so a client that holds just
    // the root can build the chain.
    auto options = httpserver::HttpServerProcess::tlsOptions(
        tls_files_.path(), certfixtures::concatenatePem({&pki.server, &pki.intermediate}),
        pki.server.privateKeyPem());
    return http_.serve(options);
  }
  // Call this after serve_tls, as the port is that of the running server. The host is the name
  // from the certificate fixtures rather than a bare address, because a certificate is checked
  // against the host in the URL.
  std::string base() {
    return std::string("https://") + certfixtures::kServerHost + ":" + std::to_string(http_.server().port()) +
           "/base";
  }
  testkit::TempDir tls_files_{"quarix-http-tls"};
};

INSTANTIATE_TEST_SUITE_P(Paths, HttpsSourceTest,
                         ::testing::Values(stream_path::plain, stream_path::mavericks),
                         brambletest::path_name);

TEST_P(HttpsSourceTest, IsReadWithTheTestRootAsAnAnchor) {
  add_anchor();
  http_.put("base/file", "secure");
  serve_tls();
  EXPECT_EQ(fetch(*source(base()), L"file").text, "secure");
}

// Through a tunnel: the proxy's challenge to CONNECT is answered, and its
// credentials never reach the server inside the tunnel.
TEST_P(HttpsSourceTest, ATunnelThroughAProxyThatAsks) {
  add_anchor();
  http_.put("base/file", "tunnelled");
  auto& origin = serve_tls();
  httpserver::HttpServerProcess proxy({"--proxy", "--proxy-auth", "digest", "pu", "pw"});
  // An https URL is matched with the HTTPS pair of keys; the plain HTTP proxy test uses the HTTP
  // pair.
  const platform::Dictionary settings{{"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", proxy.port()}};
  const bramble::http_source_specific_data data(":", "pu:pw", "", true, &settings);
  EXPECT_EQ(fetch(*source(base(), L"", &data), L"file").text, "tunnelled");
  // Both requests are CONNECTs: the first is refused with the challenge, and the second carries
  // the answer and opens the tunnel.
  const auto refused = proxy.nextRequest();
  const auto opened = proxy.nextRequest();
  ASSERT_TRUE(refused && opened);
  EXPECT_EQ(refused->method, "CONNECT");
  EXPECT_EQ(refused->status, 407);
  EXPECT_EQ(opened->method, "CONNECT");
  EXPECT_EQ(opened->status, 200);
  ASSERT_NE(header(*opened, "Proxy-Authorization"), nullptr);
  const auto arrived = origin.nextRequest();
  ASSERT_TRUE(arrived);
  // Inside the tunnel the server is asked directly, so the target is the path and not the whole
  // URL that a plain proxy request carries.
  EXPECT_EQ(arrived->target, "/base/file");
  EXPECT_EQ(header(*arrived, "Proxy-Authorization"), nullptr);
}

TEST_P(HttpsSourceTest, IsRefusedWithoutTheAnchor) {
  http_.put("base/file", "secure");
  serve_tls();
  const outcome got = fetch(*source(base()), L"file");
  EXPECT_EQ(got.kind, "http_server_exception");
  // The server saw the handshake fail, so the exception comes from the refused certificate and not
  // from a server that could not be reached.
  EXPECT_TRUE(http_.server().waitForTlsFailure());
}

TEST(HttpSourceNameTest, NamesRootAndTheReadOnlyAnswers) {
  package_source_init();
  const http_stream_source streams(L"http://host:8080/warehouse", L"user:pw", &open_http_stream, nullptr);
  // The full name carries the credentials, while the name meant for logs on the next line ends
  // before them.
  EXPECT_EQ(streams.name(), L"http|http://host:8080/warehouse/|user:pw");
  EXPECT_EQ(streams.log_name(), L"http|http://host:8080/warehouse/|");
  EXPECT_EQ(streams.root(), L"http://host:8080/warehouse/");
  EXPECT_EQ(streams.MD5(bramble::file_location(L"a")), L"");
  EXPECT_EQ(streams.file_name(L"a"), L"");
  EXPECT_FALSE(streams.exists(L"a", {L""}));
  EXPECT_FALSE(streams.write_stream(L"a"));
  // A slash is added to a location that lacks one, even to an empty one.
  EXPECT_EQ(http_stream_source(L"", L"", &open_http_stream, nullptr).root(), L"/");

  // "auto" makes HTTP sources of http and https locations; a hook given to
  // the factory is not the source's.
  recording_hook hook;
  // The second location is in capitals to show that the scheme is recognised whatever its case.
  for (const wchar_t* location : {L"http://127.0.0.1:1/x", L"HTTPS://127.0.0.1:1/x"}) {
    auto located = bramble::package_source::locate(L"auto", location, L"u:p", nullptr, &hook);
    ASSERT_TRUE(located);
    EXPECT_EQ(located->name().rfind(L"http|", 0), 0u);
    // The refused connection shows that the source really tried the network, so the silent hook
    // checked below was passed over during actual reads.
    EXPECT_EQ(fetch(*located, L"f").kind, "http_server_exception");
  }
  EXPECT_TRUE(hook.calls.empty());
}

}  // namespace
