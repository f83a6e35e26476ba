/*
 * Runs the service as a child process and turns its "call" output lines into Call values; commands
 * are confirmed by waiting for the line it prints back.
 */
#include "testing/qmservice/QMServiceProcess.h"

#include "platform/json/Json.h"

namespace qmservice {

QMServiceProcess::QMServiceProcess(std::vector<std::string> arguments)
    : StandInProcess(QUARIX_QM_SERVICE_PATH, std::move(arguments)) {
  started_ = waitFor("started");
}

std::optional<Call> QMServiceProcess::nextCall(std::chrono::milliseconds wait) {
  // The wait applies to each line anew, so skipped lines prolong it. "call ping [1]" gives the
  // name "ping" and one argument; text that is not a JSON array leaves the arguments empty.
  while (auto line = nextLine(wait)) {
    if (line->rfind("call ", 0) != 0) continue;
    const size_t space = line->find(' ', 5);
    if (space == std::string::npos) continue;
    Call call{line->substr(5, space - 5), {}};
    if (auto arguments = platform::json::fromJsonText(line->substr(space + 1));
        arguments && arguments->isArray())
      call.arguments = arguments->arrayValue();
    return call;
  }
  return std::nullopt;
}

bool QMServiceProcess::setReply(const std::string& mode) {
  send("reply " + mode);
  return waitFor("mode " + mode);
}

}  // namespace qmservice
