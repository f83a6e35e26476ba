// The clean daemon's stand-in: serves "com.quarix.cleand"
// (`QMECleanDSessionProtocol`), published through the service manager, and
// answers as a test tells it. "perform" cleans, moves and deletes as the real
// clean daemon does (its actions), inside the system root ($QUARIX_ROOT).
//
//   quarix_cleand
//
// Standard output: "ready" once the service is registered; "connected" for
// every client connection; for every request "request <n> clean <record as
// JSON>", "request <n> move <path> <folder>" or "request <n> delete <path>",
// then "answered <n> <answer as JSON>", "held <n>" or "dropped <n>"; "ok"
// after each command, "error <text>" for one it cannot carry out.
//
// Standard input, one command a line:
//   clean|move|delete ANSWER [FLAG...] [TIMING]
//       how later requests of that kind are answered (default: perform, now)
//       ANSWER  perform  do it and answer how it went
//               succeed  answer success without touching the file
//               fail     clean only: answer that cleaning failed
//               error    answer {"error": text}
//               bare     answer an empty dictionary
//       FLAG    reboot, fullscan (a clean's success flags), nodestination
//               (a move's answer leaves out "destination")
//       TIMING  now | late SECONDS | hold (until "release <n>") | drop (the
//               connection is closed instead of answering)
//   release N   answers held request N as its kind says now
//   sync        prints "ok" (what came before it has been printed)
//   quit        ends (so does the end of input)
// Every answer also carries "request": <n>.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/core/Mutex.h"
#include "platform/json/Json.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/xml/Parser.h"
#include "platform/xpc/Connection.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "services/cleand/CleanActions.h"
#include "services/cleand/CleanDService.h"
#include "services/common/TrustedCaller.h"
#include "testing/standin/StandInOutput.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::MutexLock;
using platform::Value;

namespace {

using testkit::say;

enum class Kind { Clean, Move, Delete };
enum class Timing { Now, Late, Hold, Drop };

struct Mode {
  std::string answer = "perform";
  bool reboot = false;
  bool fullscan = false;
  bool nodestination = false;
  Timing timing = Timing::Now;
  double delay = 0;
};

struct Request {
  std::uint64_t number = 0;
  Kind kind = Kind::Clean;
  platform::xpc::Message message;
  platform::xpc::Reply reply;
  std::shared_ptr<platform::xpc::Connection> connection;
};

std::string textAt(const platform::xpc::Message& message, std::size_t index) {
  const Value& value = message.at(index);
  return value.isString() ? *value.asString() : std::string();
}

Dictionary performMove(const Request& request, const Mode& mode) {
  const std::string source = textAt(request.message, 0), folder = textAt(request.message, 1);
  Dictionary answer;
  if (mode.answer == "perform") {
    answer = cleand::performMove(request.message, *request.connection);
  } else {
    if (!services::insideSystemRoot(source) || !services::insideSystemRoot(folder))
      return cleand::errorAnswer("outside the system root");
    answer.set(kCleanDDestinationKey,
               Value(cleand::freeMoveTarget(folder, fs::path(source).filename().string()).string()));
  }
  if (mode.nodestination && !answer.contains(kCleanDErrorKey)) return {};
  return answer;
}

Dictionary performDelete(const Request& request, const Mode& mode) {
  if (mode.answer != "perform") return {};
  return cleand::performDelete(request.message, *request.connection);
}

class CleanDaemon : public platform::xpc::ExportedObject, public std::enable_shared_from_this<CleanDaemon> {
 public:
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override QX_EXCLUDES(mutex_) {
    Request request;
    if (invocation.selector == kCleanDCleanSelector) {
      request.kind = Kind::Clean;
    } else if (invocation.selector == kCleanDMoveSelector) {
      request.kind = Kind::Move;
    } else if (invocation.selector == kCleanDDeleteFileSelector) {
      request.kind = Kind::Delete;
    } else {
      return;
    }
    request.message = std::move(invocation.message);
    request.connection = invocation.connection;
    request.reply = std::move(reply);
    Mode mode;
    {
      MutexLock lock(mutex_);
      request.number = ++requests_;
      mode = modes_[request.kind];
    }
    say("request " + std::to_string(request.number) + " " + describe(request));
    switch (mode.timing) {
      case Timing::Now:
        answer(request, mode);
        break;
      case Timing::Late: {
        auto self = shared_from_this();
        auto shared = std::make_shared<Request>(std::move(request));
        late_.asyncAfter(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(mode.delay)),
            [self, shared, mode] { self->answer(*shared, mode); });
        break;
      }
      case Timing::Hold: {
        const std::uint64_t number = request.number;
        {
          MutexLock lock(mutex_);
          held_.emplace(number, std::move(request));
        }
        say("held " + std::to_string(number));
        break;
      }
      case Timing::Drop:
        invocation.connection->invalidate();
        say("dropped " + std::to_string(request.number));
        break;
    }
  }

  // One command line; false for "quit".
  bool command(const std::string& line) QX_EXCLUDES(mutex_) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "quit") return false;
    if (verb == "sync") return reply("ok");
    if (verb == "release") {
      std::uint64_t number = 0;
      words >> number;
      std::optional<Request> request;
      Mode mode;
      {
        MutexLock lock(mutex_);
        auto found = held_.find(number);
        if (found != held_.end()) {
          request = std::move(found->second);
          held_.erase(found);
          mode = modes_[request->kind];
        }
      }
      if (!request) return reply("error no held request " + std::to_string(number));
      answer(*request, mode);
      return reply("ok");
    }
    static const std::map<std::string, Kind> kinds{
        {"clean", Kind::Clean}, {"move", Kind::Move}, {"delete", Kind::Delete}};
    const auto kind = kinds.find(verb);
    if (kind == kinds.end()) return reply("error unknown command " + verb);
    Mode mode;
    words >> mode.answer;
    for (std::string word; words >> word;) {
      if (word == "reboot") {
        mode.reboot = true;
      } else if (word == "fullscan") {
        mode.fullscan = true;
      } else if (word == "nodestination") {
        mode.nodestination = true;
      } else if (word == "now") {
        mode.timing = Timing::Now;
      } else if (word == "late") {
        mode.timing = Timing::Late;
        words >> mode.delay;
      } else if (word == "hold") {
        mode.timing = Timing::Hold;
      } else if (word == "drop") {
        mode.timing = Timing::Drop;
      } else {
        return reply("error unknown word " + word);
      }
    }
    MutexLock lock(mutex_);
    modes_[kind->second] = mode;
    return reply("ok");
  }

 private:
  static bool reply(const std::string& line) {
    say(line);
    return true;
  }

  static std::string describe(const Request& request) {
    switch (request.kind) {
      case Kind::Clean:
        return "clean " + platform::json::toJsonText(request.message.at(0));
      case Kind::Move:
        return "move " + textAt(request.message, 0) + " " + textAt(request.message, 1) + ownerText(request.message.at(2));
      case Kind::Delete:
        return "delete " + textAt(request.message, 0) + ownerText(request.message.at(1));
    }
    return {};
  }

  // The owner a request names, as the line shows it (nothing without one).
  static std::string ownerText(const Value& owner) {
    return owner.isNull() ? std::string() : " " + platform::json::toJsonText(owner);
  }

  static Dictionary work(const Request& request, const Mode& mode) {
    if (mode.answer == "error") return cleand::errorAnswer(request.kind == Kind::Clean ? "clean failed" : "refused");
    if (mode.answer == "bare") return {};
    switch (request.kind) {
      case Kind::Clean: {
        const bool cleaned =
            mode.answer == "succeed" ||
            (mode.answer == "perform" && cleand::cleanFile(request.message.at(0).dictionaryValue()));
        return cleand::cleanAnswer(cleaned, mode.reboot, mode.fullscan);
      }
      case Kind::Move:
        return performMove(request, mode);
      case Kind::Delete:
        return performDelete(request, mode);
    }
    return {};
  }

  static void answer(const Request& request, const Mode& mode) {
    Dictionary answer = work(request, mode);
    answer.set("request", Value(request.number));
    say("answered " + std::to_string(request.number) + " " + platform::json::toJsonText(Value(answer)));
    request.reply.send({Value(std::move(answer))});
  }

  platform::Mutex mutex_;
  std::uint64_t requests_ QX_GUARDED_BY(mutex_) = 0;
  std::map<Kind, Mode> modes_ QX_GUARDED_BY(mutex_);
  std::map<std::uint64_t, Request> held_ QX_GUARDED_BY(mutex_);
  platform::SerialQueue late_{"cleand.late"};
};

}  // namespace

int main() {
  auto helper = foundation::QMEXPCServiceHelper::sharedHelper();
  helper->setRetryDelay(1);
  auto daemon = std::make_shared<CleanDaemon>();
  helper->startService(kCleanDServiceName,
                       [daemon](const std::shared_ptr<platform::xpc::Connection>& connection) {
                         connection->setExportedInterface(cleanDSessionInterface());
                         connection->setExportedObject(daemon);
                         connection->resume();
                         say("connected");
                         return true;
                       });
  while (!helper->isRegistered(kCleanDServiceName))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    if (!daemon->command(line)) break;
  }
  helper->stopService(kCleanDServiceName);
  helper->taskQueue().sync([] {});
  return 0;
}
