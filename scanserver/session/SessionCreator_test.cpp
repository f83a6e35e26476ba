// The creator tells a channel its session is up without the main loop: the
// main loop may be waiting on a peer whose own opens wait for that session.
#include "scanserver/session/SessionCreator.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/testkit/Eventually.h"

namespace {

class UpRecorder : public QMEXPCServiceProxyDelegate {
 public:
  void serviceUp(const std::shared_ptr<QMEServiceObject>&) override { ++ups; }
  void serviceDown(const std::shared_ptr<QMEServiceObject>&) override {}
  std::atomic<int> ups{0};
};

TEST(SessionCreatorTest, ASessionIsUpWhileTheMainLoopIsBusy) {
  platform::RunLoop mainLoop;  // never run, as a main loop held in a call
  SessionCreator creator(mainLoop);
  auto requester = std::make_shared<UpRecorder>();
  const auto session = creator.createScanSession(requester);
  ASSERT_TRUE(session);
  EXPECT_TRUE(testkit::eventually([&] { return requester->ups.load() == 1; }));
}

}  // namespace
