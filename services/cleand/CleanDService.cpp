/*
 * Answers the daemon's clean, move and delete requests by running the matching file action under a
 * chosen file-system identity. `invoke` picks a perform function by selector; that function reads
 * its arguments by position, `actingOwner` settles whose rights apply, and `actingAs` holds that
 * identity while the action runs. The outcome is logged, and the answer goes back when a reply is
 * expected.
 */
#include "services/cleand/CleanDService.h"

#include <optional>
#include <string>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/system/FsIdentity.h"
#include "platform/system/Users.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "services/cleand/CleanActions.h"

using platform::Dictionary;
using platform::Value;

namespace cleand {

namespace {

constexpr const char* kTag = "clean";

// An argument that is not a string becomes an empty path, which is passed on to the action like
// any other.
std::string textAt(const platform::xpc::Message& message, std::size_t index) {
  const Value& value = message.at(index);
  return value.isString() ? *value.asString() : std::string();
}

// The identity a move or delete acts with: the owner named, else a caller's
// own when it is not root; nothing: the daemon's.
std::optional<CleanDOwner> actingOwner(const Value& named, const platform::xpc::Connection& connection) {
  if (auto owner = cleanDOwnerFrom(named)) return owner;
  const uid_t caller = connection.effectiveUserIdentifier();
  if (caller == 0) return std::nullopt;
  const auto user = platform::userByUid(caller);
  // A uid without an account still gets an identity: its group then comes from the connection
  // instead of the user record.
  return CleanDOwner{caller, user ? user->gid : connection.effectiveGroupIdentifier()};
}

// `identity` must stay in scope until `work` returns, since the work relies on it. When the
// identity cannot be taken, `work` is not run at all. A uid without an account gets no
// supplementary groups.
template <typename Work>
Dictionary actingAs(const std::optional<CleanDOwner>& owner, Work work) {
  if (!owner) return work();
  const auto user = platform::userByUid(owner->uid);
  platform::ScopedFsIdentity identity(owner->uid, owner->gid,
                                      user ? platform::groupsOfUser(user->name, owner->gid) : std::vector<gid_t>{});
  if (!identity.active()) return errorAnswer("cannot act as user " + std::to_string(owner->uid));
  return work();
}

}  // namespace

Dictionary performClean(const platform::xpc::Message& message, const platform::xpc::Connection& caller) {
  const Dictionary& record = message.at(0).dictionaryValue();
  bool cleaned = false;
  // The answer of `actingAs` is dropped here: if the identity is refused the lambda never runs, so
  // `cleaned` stays false and the clean is answered as failed.
  actingAs(actingOwner(Value(), caller), [&] {
    cleaned = cleanFile(record);
    return Dictionary{};
  });
  quarix_diagnostics(kTag, "clean %s", cleaned ? "done" : "failed");
  return cleanAnswer(cleaned);
}

Dictionary performMove(const platform::xpc::Message& message, const platform::xpc::Connection& caller) {
  const std::string path = textAt(message, 0), folder = textAt(message, 1);
  Dictionary answer = actingAs(actingOwner(message.at(2), caller), [&] { return moveFile(path, folder); });
  quarix_diagnostics(kTag, "move %s to %s: %s", path.c_str(), folder.c_str(), Value(answer).description().c_str());
  return answer;
}

Dictionary performDelete(const platform::xpc::Message& message, const platform::xpc::Connection& caller) {
  const std::string path = textAt(message, 0);
  Dictionary answer = actingAs(actingOwner(message.at(1), caller), [&] { return deleteRegularFile(path); });
  quarix_diagnostics(kTag, "delete %s: %s", path.c_str(), Value(answer).description().c_str());
  return answer;
}

// An unknown selector returns before the reply, so it gets no answer. A known request is performed
// even when its sender expects no reply.
void CleanDService::invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) {
  Dictionary answer;
  if (invocation.selector == kCleanDCleanSelector)
    answer = performClean(invocation.message, *invocation.connection);
  else if (invocation.selector == kCleanDMoveSelector)
    answer = performMove(invocation.message, *invocation.connection);
  else if (invocation.selector == kCleanDDeleteFileSelector)
    answer = performDelete(invocation.message, *invocation.connection);
  else
    return;
  if (reply.expectsReply()) reply.send({Value(std::move(answer))});
}

}  // namespace cleand
