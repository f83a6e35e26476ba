/*
 * Asks the update daemon for its state over a socket, turns that state into yes-or-no answers for
 * the menu, and sends the start and cancel commands. A question opens a connection, queries the
 * state, looks it up in a table of three flags and closes again. startUpdate and cancelUpdate put
 * such questions first and then open a further connection for the command itself. Closing between
 * the two matters, because a finished query leaves a watch pending on its connection. A question
 * that fails counts as no, while a command that is refused or unanswered ends in an alert.
 */
#include "uiserver/statuslink/QUMAutoUpdateController.h"

#include "platform/text/Localization.h"
#include "uiserver/statuslink/FRLink.h"

namespace uiserver {

namespace fp = frprotocol;

namespace {

struct StateRow {
  std::uint32_t first;
  std::uint32_t last;
  FRStateTraits traits;
};

constexpr StateRow kStateRows[] = {
    {0, 1, {true, false, false}},   {2, 4, {false, true, true}},   {5, 5, {false, false, true}},
    {6, 10, {true, false, false}},  {11, 11, {false, false, true}}, {12, 13, {true, false, false}},
    {14, 15, {false, false, false}}, {16, 16, {false, true, true}}, {19, 19, {false, true, true}},
};
// 17, 18, negative and above 19.
constexpr FRStateTraits kOtherStates{false, false, true};

void alertWith(const FRAlertPort& alert, const char* key) {
  if (alert) alert(platform::text::localizedString(key));
}

}  // namespace

FRStateTraits frStateTraits(std::int32_t state) {
  // The cast turns -1 into 4294967295, which lies past the last row, so the loop finds nothing and
  // kOtherStates applies.
  const auto value = static_cast<std::uint32_t>(state);
  for (const StateRow& row : kStateRows) {
    if (value >= row.first && value <= row.last) return row.traits;
  }
  return kOtherStates;
}

QUMAutoUpdateController::QUMAutoUpdateController(FRAlertPort alert, std::function<void()> displayAUWindow,
                                                 std::chrono::milliseconds deadline)
    : alert_(std::move(alert)), displayAUWindow_(std::move(displayAUWindow)), timeout_(deadline) {
  // Writing to a connection the daemon has closed can raise SIGPIPE, which ends the process by
  // default. The second send in daemonState can meet that case.
  ignoreBrokenPipes();
}

QUMAutoUpdateController::~QUMAutoUpdateController() { disconnectFromUpdateDaemon(); }

std::chrono::steady_clock::time_point QUMAutoUpdateController::deadline() const {
  // Computed afresh for each send and each read, so the timeout bounds one operation and not a
  // whole exchange.
  return std::chrono::steady_clock::now() + timeout_;
}

bool QUMAutoUpdateController::connectToUpdateDaemon() {
  if (updateSocket_) return true;
  updateSocket_ = connectToUpdateDaemonSocket();
  return static_cast<bool>(updateSocket_);
}

void QUMAutoUpdateController::disconnectFromUpdateDaemon() { updateSocket_.reset(); }

bool QUMAutoUpdateController::sendMessage(const fp::FRSocketMessage& message) {
  return updateSocket_ && writeFRMessage(updateSocket_.get(), message, deadline());
}

bool QUMAutoUpdateController::getReply(fp::FRSocketMessage& reply) {
  return updateSocket_ && readFRMessage(updateSocket_.get(), reply, deadline());
}

std::int32_t QUMAutoUpdateController::daemonState() {
  if (!updateSocket_) return fp::kFRStateNotConfigured;
  fp::FRSocketMessage request = statusRequest(notRunningRecord());
  if (!sendMessage(request)) return fp::kFRStateNotConfigured;
  fp::FRSocketMessage reply{};
  if (!getReply(reply)) return fp::kFRStateNotConfigured;
  // Asked once more, the daemon holds the request as a pending watch until
  // the connection closes.
  request.status = reply.status;
  if (!sendMessage(request)) return fp::kFRStateNotConfigured;
  // The state comes from the first reply; nothing reads an answer to the second request. A failure
  // at any step above reads as not configured, which allows neither a start nor a cancel.
  return reply.status.state;
}

bool QUMAutoUpdateController::withState(bool FRStateTraits::*trait) {
  if (!connectToUpdateDaemon()) return false;
  const bool result = frStateTraits(daemonState()).*trait;
  disconnectFromUpdateDaemon();
  return result;
}

bool QUMAutoUpdateController::isUpdateAvailable() { return withState(&FRStateTraits::usable); }
bool QUMAutoUpdateController::isCancelAvailable() { return withState(&FRStateTraits::cancellable); }
bool QUMAutoUpdateController::isUpdating() { return withState(&FRStateTraits::updating); }

bool QUMAutoUpdateController::validateUpdateNow() { return isUpdateAvailable() && !isUpdating(); }
// Without an accepted start in this process the flag ends the check before any connection is made.
// Otherwise the two questions are separate queries, and the daemon may change state between them.
bool QUMAutoUpdateController::validateCancelUpdate() { return manualStart_ && isCancelAvailable() && isUpdating(); }

bool QUMAutoUpdateController::request(std::int32_t command) {
  fp::FRSocketMessage message{};
  message.command = command;
  if (!sendMessage(message)) return false;
  fp::FRSocketMessage reply{};
  if (!getReply(reply)) return false;
  // Only the refusal word counts as refused; any other is accepted.
  return reply.command != fp::kFRRefused;
}

void QUMAutoUpdateController::startUpdate() {
  if (!isUpdateAvailable()) {
    alertWith(alert_, "Quarix AutoUpdate server cannot update at this time.");
    return;
  }
  // No row is both usable and updating, so this return is reached only when the state changed
  // after the question above.
  if (isUpdating()) return;
  if (!connectToUpdateDaemon()) {
    alertWith(alert_, "Could not connect to Quarix AutoUpdate server.");
    return;
  }
  if (!request(fp::kFRUpdateNow)) {
    alertWith(alert_, "Could not send update request to Quarix AutoUpdate server.");
    disconnectFromUpdateDaemon();
    return;
  }
  if (displayAUWindow_) displayAUWindow_();
  disconnectFromUpdateDaemon();
  // Set only once the daemon has accepted, since validateCancelUpdate relies on it.
  manualStart_ = true;
}

void QUMAutoUpdateController::cancelUpdate() {
  // An unreachable daemon also ends here without an alert, because a failed question answers
  // false.
  if (!isUpdating() || !isCancelAvailable()) return;
  if (!connectToUpdateDaemon()) {
    alertWith(alert_, "Could not connect to Quarix AutoUpdate server.");
    return;
  }
  if (!request(fp::kFRCancelUpdate)) {
    alertWith(alert_, "Could not send cancel update request to Quarix AutoUpdate server.");
  }
  disconnectFromUpdateDaemon();
}

}  // namespace uiserver
