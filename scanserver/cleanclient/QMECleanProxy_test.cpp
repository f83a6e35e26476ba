// The clean daemon's proxy against the service manager's and the clean
// daemon's stand-ins, real processes.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/Json.h"
#include "scanserver/cleanclient/CleanClientTestSupport.h"
#include "scanserver/cleanclient/QMECleanProxy.h"
#include "testing/testkit/Eventually.h"

using namespace cleanclienttest;
using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Value;

namespace {

// The stand-in's number of the request an answer belongs to; 0 for the proxy's own answers.
std::uint64_t requestOf(const Dictionary& answer) {
  const Value* number = answer.find("request");
  return number ? number->uint64Value() : 0;
}

std::string errorOf(const Dictionary& answer) {
  const Value* error = answer.find("error");
  return error ? error->stringValue() : std::string();
}

// Checked before get(), which would block without limit if the request hung. The 60 seconds only
// bound a failing run.
bool ready(std::future<Dictionary>& pending) { return pending.wait_for(60s) == std::future_status::ready; }

// The proxy has no time-out here, so the request must outlast the missing daemon. The file's
// disappearance shows that the request was carried out once the daemon came up.
TEST(CleanProxyTest, ARequestMadeBeforeTheConnectionIsUpWaitsForItThenProceeds) {
  // With false no clean daemon runs yet; startCleanDaemon() brings it up later.
  StandIns standIns(false);
  const auto file = standIns.root.path() / "victim";
  { std::ofstream(file) << "content"; }
  auto proxy = makeProxy();
  auto pending = std::async(std::launch::async, [&] { return proxy->deleteFile(file.string()); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout) << "answered without a clean daemon";
  standIns.startCleanDaemon();
  ASSERT_TRUE(ready(pending));
  const Dictionary answer = pending.get();
  EXPECT_EQ(answer, (Dictionary{{"request", Value(1)}})) << Value(answer);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(proxy->connected());
}

// The limit covers the wait for the connection too, so the request ends without anything having
// been sent.
TEST(CleanProxyTest, NoConnectionWithinTheTimeOutAnswersUnableToConnect) {
  StandIns standIns(false);
  auto proxy = makeProxy(2.0);
  EXPECT_EQ(proxy->clean(threatRecord("x", 1, true)),
            (Dictionary{{"error", Value("Unable to connect to CleanD")}}));
}

TEST(CleanProxyTest, TheDaemonsAnswerComesBackUnchangedAndTheRecordReachesItWhole) {
  StandIns standIns;
  ASSERT_TRUE(standIns.cleand->tell("clean succeed reboot"));
  auto proxy = makeProxy();
  const Dictionary record = threatRecord("Quarix-Test-Disinfectable", 1, true, cleanupData("/nowhere", 3, 4));
  const Dictionary answer = proxy->clean(record);
  const Dictionary threat{{"CLEANUPSUCCESS", Value(true)},
                          {"POSTCLEANUPREBOOT", Value(true)},
                          {"POSTCLEANUPFULLSCAN", Value(false)}};
  EXPECT_EQ(
      answer,
      (Dictionary{{"PUAREPORTLIST", Value(Dictionary{{"THREATS", Value(Dictionary{{"THREAT", threat}})}})},
                  {"request", Value(1)}}))
      << Value(answer);
  EXPECT_EQ(standIns.cleand->waitForRequest(1), "clean " + platform::json::toJsonText(Value(record)));
}

TEST(CleanProxyTest, ADisconnectWhileARequestWaitsEndsThatRequestOnly) {
  StandIns standIns;
  auto& cleand = *standIns.cleand;
  ASSERT_TRUE(cleand.tell("delete succeed drop"));
  auto proxy = makeProxy();
  const Dictionary first = proxy->deleteFile("/a");
  // The call error and the disconnect report race to end the request, and the first one sets the
  // text, so either is right.
  EXPECT_TRUE(errorOf(first) == "CleanD request failed" || errorOf(first) == "CleanD service disconnected")
      << Value(first);

  // The helper connects again; the loss reported meanwhile answers no later request.
  ASSERT_TRUE(cleand.tell("delete succeed now"));
  ASSERT_TRUE(cleand.waitForPrefix("connected"));
  // The daemon seeing the connection does not mean the proxy's status handler has run, so the
  // proxy's own view is awaited as well.
  ASSERT_TRUE(testkit::eventually([&] { return proxy->connected(); }));
  const Dictionary second = proxy->deleteFile("/b");
  EXPECT_EQ(second, (Dictionary{{"request", Value(2)}})) << Value(second);
}

// The daemon holds both answers back. The first request times out after 5 seconds, and its answer
// is released only while the second is waiting.
TEST(CleanProxyTest, AReplyThatComesAfterItsRequestTimedOutNeverAnswersTheNextRequest) {
  StandIns standIns;
  auto& cleand = *standIns.cleand;
  ASSERT_TRUE(cleand.tell("clean fail hold"));
  auto proxy = makeProxy(5.0);
  EXPECT_EQ(proxy->clean(threatRecord("x", 1, true)),
            (Dictionary{{"error", Value("Timeout waiting for clean action")}}));

  auto pending = std::async(std::launch::async, [&] { return proxy->clean(threatRecord("y", 1, true)); });
  // The second request has to be at the daemon before the first is released; otherwise the late
  // answer would find no waiting request to be mistaken for.
  ASSERT_TRUE(cleand.waitForPrefix("held 2"));
  // The first request's answer arrives while the second one waits.
  ASSERT_TRUE(cleand.tell("release 1"));
  ASSERT_TRUE(cleand.tell("clean succeed hold"));
  ASSERT_TRUE(cleand.tell("release 2"));
  ASSERT_TRUE(ready(pending));
  const Dictionary second = pending.get();
  // Number 1 here would mean that the late answer had been taken for the second request's.
  EXPECT_EQ(requestOf(second), 2u) << Value(second);
}

}  // namespace
