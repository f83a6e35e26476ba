// Stand-in of the outside quarantine and report service "com.quarix.qm":
// publishes the service through the service manager and records every call
// of QMEQMSessionProtocol; after a pop-up request it posts
// "com.quarix.oas.alert" with the record as its user information, as the
// real service does.
//
//   quarix_qm_service [--reply now|no|never|fail|drop|late=SECONDS]
//
// Standard output: "started" once the service is published, then one line
// per call, "call <selector> <arguments as JSON>" (an array). Standard input,
// one command a line: "reply now|no|never|fail|drop|late=SECONDS" (how the
// calls that follow are answered: at once, at once with NO, never, not at
// all so that the call fails while the connection stays, by dropping the
// connection, or that many seconds late), "quit". The end of input ends it too.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/core/Mutex.h"
#include "platform/json/Json.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/SerialQueue.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/standin/StandInOutput.h"

using platform::Value;
using platform::xpc::Invocation;
using platform::xpc::Reply;

namespace {

using testkit::say;

struct Mode {
  enum Kind { Now, No, Never, Fail, Drop, Late } kind = Now;
  double seconds = 0;
};

bool parseMode(const std::string& text, Mode& mode) {
  if (text == "now")
    mode = {Mode::Now, 0};
  else if (text == "no")
    mode = {Mode::No, 0};
  else if (text == "never")
    mode = {Mode::Never, 0};
  else if (text == "fail")
    mode = {Mode::Fail, 0};
  else if (text == "drop")
    mode = {Mode::Drop, 0};
  else if (text.rfind("late=", 0) == 0)
    mode = {Mode::Late, std::stod(text.substr(5))};
  else
    return false;
  return true;
}

class QuarantineService : public platform::xpc::ExportedObject {
 public:
  void setMode(Mode mode) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    mode_ = mode;
  }

  void invoke(Invocation invocation, Reply reply) override QX_EXCLUDES(mutex_) {
    say("call " + invocation.selector + " " +
        platform::json::toJsonText(Value(invocation.message.arguments)));
    if (invocation.selector == kPopupSelector)
      platform::DistributedNotificationCenter::shared().post(kOnAccessAlertNotification, {},
                                                             invocation.message.at(0));
    if (!reply.expectsReply()) return;
    Value answer(true);
    if (invocation.selector == kRequestThreatListSelector) answer = Value(platform::Array{});
    Mode mode;
    {
      platform::MutexLock lock(mutex_);
      mode = mode_;
    }
    switch (mode.kind) {
      case Mode::Now:
        reply.send({answer});
        break;
      case Mode::No:
        reply.send({answer.isBool() ? Value(false) : answer});
        break;
      case Mode::Never: {
        platform::MutexLock lock(mutex_);
        unanswered_.push_back(reply);  // kept, so the caller is never told either way
        break;
      }
      case Mode::Fail:
        break;  // the reply goes unanswered: the caller's call fails, the connection stays
      case Mode::Drop:
        invocation.connection->invalidate();
        break;
      case Mode::Late:
        later_.asyncAfter(std::chrono::duration_cast<platform::Clock::duration>(
                              std::chrono::duration<double>(mode.seconds)),
                          [reply, answer] { reply.send({answer}); });
        break;
    }
  }

 private:
  platform::Mutex mutex_;
  Mode mode_ QX_GUARDED_BY(mutex_);
  std::vector<Reply> unanswered_ QX_GUARDED_BY(mutex_);
  platform::SerialQueue later_{"com.quarix.qm.later"};
};

}  // namespace

int main(int argc, char** argv) {
  auto service = std::make_shared<QuarantineService>();
  for (int i = 1; i + 1 < argc; ++i) {
    Mode mode;
    if (std::string(argv[i]) == "--reply" && parseMode(argv[i + 1], mode)) service->setMode(mode);
  }
  auto helper = foundation::QMEXPCServiceHelper::sharedHelper();
  helper->setRetryDelay(1);
  helper->startServiceWithHandlerObject(kQuarantineServiceName, service, qmSessionInterface());
  helper->taskQueue().sync([] {});
  say("started");
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    Mode mode;
    if (line.rfind("reply ", 0) == 0 && parseMode(line.substr(6), mode)) {
      service->setMode(mode);
      say("mode " + line.substr(6));
    }
  }
  helper->stopService(kQuarantineServiceName);
  helper->taskQueue().sync([] {});
  return 0;
}
