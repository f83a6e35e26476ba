/*
 * Turns typed calls into messages for the quarantine service: each function packs its arguments in
 * the order its selector names them and unpacks the reply's first value as a bool.
 */
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

using platform::Value;
using platform::xpc::Message;

namespace {

// An empty `reply` is allowed; the service's answer is then dropped.
platform::xpc::ReplyHandler boolReply(std::function<void(bool)> reply) {
  return [reply = std::move(reply)](Message answer) {
    if (reply) reply(answer.at(0).boolValue());
  };
}

}  // namespace

// Declares all eight selectors of the protocol, although only three of them have a sending
// function here.
platform::xpc::Interface qmSessionInterface() {
  return platform::xpc::Interface::withProtocol(
      "QMEQMSessionProtocol",
      {kStoreThreatSelector, kRemoveThreatsSelector, kAuthorizeThreatsSelector, kCleanupThreatSelector,
       kRescanThreatsSelector, kRequestThreatListSelector, kLogOnAccessSelector, kPopupSelector});
}

void logOnAccess(const platform::xpc::RemoteObjectProxy& proxy, const std::string& text, bool emailRequired,
                 std::function<void(bool)> reply) {
  proxy.send(kLogOnAccessSelector, {Value(text), Value(emailRequired)}, boolReply(std::move(reply)));
}

void popup(const platform::xpc::RemoteObjectProxy& proxy, const platform::Dictionary& record,
           std::function<void(bool)> reply) {
  proxy.send(kPopupSelector, {Value(record)}, boolReply(std::move(reply)));
}

void storeThreat(const platform::xpc::RemoteObjectProxy& proxy, const platform::Dictionary& threat,
                 const std::string& file, const std::string& location, const platform::Value& scanId,
                 std::function<void(bool)> reply) {
  // `scanId` is already a Value and goes through unchanged, so a null one still takes its place as
  // the fourth argument.
  proxy.send(kStoreThreatSelector, {Value(threat), Value(file), Value(location), scanId},
             boolReply(std::move(reply)));
}
