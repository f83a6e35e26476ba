/*
 * Checks an in-process notification centre: which posts a filter lets through, on which thread an
 * observer runs, and what removing or adding observers does around a post. The observers are
 * lambdas that record into locals captured by reference, so those locals must outlive the
 * delivery. An observer registered with a run loop is called only while the test runs that loop,
 * which is why such tests post first and run the loop afterwards.
 */
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SerialQueue.h"

using namespace std::chrono_literals;
using platform::Notification;
using platform::NotificationCenter;
using platform::NotificationFilter;

namespace {

Notification note(std::string name, std::string object = {}, const void* sender = nullptr) {
  Notification n;
  n.name = std::move(name);
  n.object = std::move(object);
  n.sender = sender;
  return n;
}

// An empty name in the filter matches any posted name, but an empty object string is a real
// condition: {"x", ""} rejects a post with object "obj", while {} in that position accepts it. A
// filter on sender &a rejects &b and also a post without a sender.
TEST(NotificationCenter, FiltersByNameObjectAndSender) {
  int a = 0, b = 0;
  struct Case {
    NotificationFilter filter;
    Notification posted;
    bool delivered;
  } cases[] = {
      {{"x", {}, nullptr}, note("x"), true},
      {{"x", {}, nullptr}, note("y"), false},
      {{"", {}, nullptr}, note("anything", "obj"), true},
      {{"x", "obj", nullptr}, note("x", "obj"), true},
      {{"x", "obj", nullptr}, note("x", "other"), false},
      {{"x", "", nullptr}, note("x", "obj"), false},
      {{"x", {}, &a}, note("x", "", &a), true},
      {{"x", {}, &a}, note("x", "", &b), false},
      {{"x", {}, &a}, note("x"), false},
  };
  for (const auto& c : cases) {
    NotificationCenter center;
    int calls = 0;
    // The token must be held across the post, because its destruction ends the observation.
    auto token = center.addObserver(c.filter, [&](const Notification&) { ++calls; });
    center.post(c.posted);
    EXPECT_EQ(calls, c.delivered ? 1 : 0) << "filter " << c.filter.name << " posted " << c.posted.name;
  }
}

TEST(NotificationCenter, DeliversOnThePostingThreadOrTheObserversLoop) {
  NotificationCenter center;
  std::thread::id direct, viaLoop;
  platform::RunLoop loop;
  auto onPoster =
      center.addObserver({"n"}, [&](const Notification&) { direct = std::this_thread::get_id(); });
  auto onLoop = center.addObserver(
      {"n"},
      [&](const Notification& n) {
        EXPECT_EQ(n.userInfo.find("k")->stringValue(), "v");
        viaLoop = std::this_thread::get_id();
      },
      &loop);
  std::thread poster([&] {
    auto n = note("n");
    n.userInfo = platform::Value(platform::Dictionary{{"k", platform::Value("v")}});
    center.post(n);
  });
  // Read before join(), after which the thread object would report the default id.
  const auto posterId = poster.get_id();
  poster.join();
  EXPECT_EQ(direct, posterId);
  // viaLoop starts as the default id, which no running thread has, so any other value shows that
  // the observer ran; the 20 seconds are only an upper limit.
  EXPECT_TRUE(loop.runFor(20s, [&] { return viaLoop != std::thread::id(); }));
  EXPECT_EQ(viaLoop, std::this_thread::get_id());
}

TEST(NotificationCenter, RemovedObserversAreNeverCalled) {
  NotificationCenter center;
  platform::RunLoop loop;
  int calls = 0;
  auto queued = center.addObserver(
      {"n"}, [&](const Notification&) { ++calls; }, &loop);
  center.post(note("n"));  // queued on the loop, not yet run
  // The removal happens on another thread while a delivery is already queued, and is complete
  // before the loop runs.
  std::thread([&] { queued.remove(); }).join();
  {
    auto scoped = center.addObserver({"n"}, [&](const Notification&) { ++calls; });
  }
  center.post(note("n"));
  loop.runFor(30ms);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(queued.isActive());
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndAddOthersWhileCalled) {
  NotificationCenter center;
  platform::ObserverToken self, added;
  int selfCalls = 0, addedCalls = 0;
  self = center.addObserver({"n"}, [&](const Notification&) {
    ++selfCalls;
    self.remove();
    added = center.addObserver({"n"}, [&](const Notification&) { ++addedCalls; });
  });
  // The first post calls self, which removes itself and registers added; the second reaches only
  // added. Had added also received the post during which it was registered, addedCalls would be 2.
  center.post(note("n"));
  center.post(note("n"));
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(addedCalls, 1);
}

TEST(NotificationCenter, LocalIsOneCentrePerProcess) {
  EXPECT_EQ(&NotificationCenter::local(), &NotificationCenter::local());
}

}  // namespace
