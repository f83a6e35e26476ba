/*
 * Follows an update daemon over a status socket, asks it for an update over a second one, and
 * prints what it reports until an outcome fixes the exit status. attempt sends the stored record;
 * each reply goes through onReadable, to onFirstAnswer the first time and to onAnswer from then
 * on, and becomes the record sent next. connect starts over on a new connection without forgetting
 * that an answer was already handled. finish is the one way out: it stops the loop, and done_ then
 * keeps later callbacks from acting.
 */
#include "updatetools/poke/PokeClient.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "updatetools/poke/SecondaryServer.h"
#include "updatetools/poke/Wire.h"

namespace poke {

namespace fp = frprotocol;

// write may take only part of the text, so the loop goes on with the rest. An error other than
// EINTR drops what is left, unreported.
void writeText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

PokeClient::PokeClient(platform::RunLoop& loop, PokeSettings settings) : loop_(loop), settings_(settings) {
  message_.command = fp::kFRGetStatus;
  // A broken connection is a failed send, never a signal.
  std::signal(SIGPIPE, SIG_IGN);
  interrupt_ = loop_.watchSignal(SIGINT, [this](int) { onInterrupt(); });
}

int PokeClient::run() {
  loop_.post([this] { connect(); });
  loop_.run();
  closeStatus();
  interrupt_.cancel();
  return exitStatus_;
}

void PokeClient::finish(int status, std::string_view error) {
  // The first outcome stands: a later call neither prints nor changes the exit status.
  if (done_) return;
  writeText(STDERR_FILENO, error);
  done_ = true;
  exitStatus_ = status;
  pause_.invalidate();
  answerDue_.invalidate();
  secondaryWait_.invalidate();
  loop_.stop();
}

void PokeClient::closeStatus() {
  // Cancelled before the descriptor closes, so the loop never watches a number that is closed or
  // used again.
  statusWatch_.cancel();
  answerDue_.invalidate();
  status_.reset();
}

void PokeClient::connect() {
  closeStatus();
  pause_.invalidate();
  attempts_ = 0;
  attempt();
}

bool PokeClient::sendStored() { return sendWhole(status_.get(), message_); }

void PokeClient::attempt() {
  if (done_) return;
  status_ = connectWithTimeouts(fp::frUnsecureSocketPath(), settings_.socketTimeout);
  if (status_) {
    // A state the daemon never has, so it answers at once.
    message_.status.state = fp::kFRStateUnknown;
    if (sendStored()) {
      statusWatch_ = loop_.watchReadable(status_.get(), [this] { onReadable(); });
      answerDue_ = loop_.addTimer(settings_.socketTimeout, false, [this] {
        finish(kExitFailure, followed_ ? "Error: receive message failed!\n\n"
                                       : "Error: receive message failed (kFRGetStatus)!\n\n");
      });
      writeText(STDERR_FILENO, "Connected to QuarixRefresh\n\n");
      return;
    }
    status_.reset();
  }
  ++attempts_;
  // The limit is tested after the pause, so with connectAttempts at 3 the error comes after three
  // attempts and three pauses.
  pause_ = loop_.addTimer(settings_.connectPause, false, [this] {
    if (attempts_ >= settings_.connectAttempts) {
      finish(kExitFailure, "Error: QuarixRefresh not running\n\n");
    } else {
      attempt();
    }
  });
}

void PokeClient::onReadable() {
  if (done_ || !status_) return;
  const long n = receiveWhole(status_.get(), reply_);
  const bool first = !followed_;
  if (n < 0) {
    finish(kExitFailure, first ? "Error: receive message failed (kFRGetStatus)!\n\n" : "Error: receive message failed!\n\n");
    return;
  }
  if (n == 0 && !first) {
    // The daemon closed the watch (a restart): follow it on a new connection.
    connect();
    return;
  }
  // n is not negative here, so the cast keeps its value. A connection closed before the first
  // answer also lands here, as a reply of 0 bytes.
  if (static_cast<std::size_t>(n) < sizeof(reply_)) {
    finish(kExitFailure, first ? "Error: wrong reply size (kFRGetStatus)!\n\n" : "Error: wrong reply size!\n\n");
    return;
  }
  // Only a whole answer ends the wait. No timer runs for later answers on this connection.
  answerDue_.invalidate();
  if (first) {
    onFirstAnswer();
  } else {
    onAnswer();
  }
}

void PokeClient::onFirstAnswer() {
  // Never reset, so an answer after a reconnect goes to onAnswer and the update is not requested
  // twice.
  followed_ = true;
  message_.status = reply_.status;
  if (!sendStored()) {
    finish(kExitFailure, "Error: send message failed!\n\n");
    return;
  }
  switch (firstAnswer(message_.status.state)) {
    case FirstAnswer::NotConfigured:
      writeText(STDOUT_FILENO, "Quarix AutoUpdate is not configured!\n\n");
      finish(kExitFailure);
      return;
    case FirstAnswer::RequestUpdate:
      requestUpdate();
      return;
    case FirstAnswer::Print:
      print(outputStatus(message_.status, memory_, hasSecondary));
      return;
  }
}

void PokeClient::onAnswer() {
  const std::int32_t stored = message_.status.state;
  message_.status = reply_.status;
  if (printsAnswer(stored, message_.status.state)) {
    // A changed state means the daemon moved on, so the old error must no longer end the run. A
    // repeated state leaves the timer running.
    if (message_.status.state != stored) secondaryWait_.invalidate();
    print(outputStatus(message_.status, memory_, hasSecondary));
  }
  if (done_) return;
  // A failed send is taken as a lost connection here, while after the first answer it ends the
  // run.
  if (!sendStored()) connect();
}

void PokeClient::print(const Printed& printed) {
  writeText(STDOUT_FILENO, printed.out);
  writeText(STDERR_FILENO, printed.err);
  switch (printed.next) {
    case Next::GoOn:
      return;
    case Next::Stop:
      finish(printed.exitStatus);
      return;
    case Next::AwaitSecondary: {
      // The daemon tries the secondary server next; one that never comes
      // leaves the error as the outcome.
      const int status = printed.exitStatus;
      // The status is captured by value, since printed may be gone when the timer fires.
      secondaryWait_ = loop_.addTimer(settings_.socketTimeout, false, [this, status] { finish(status); });
      return;
    }
  }
}

void PokeClient::requestUpdate() {
  const std::string path = commandSocketPath();
  switch (exchange(path, fp::kFRUpdateNow, settings_.socketTimeout)) {
    // Nothing to print yet: progress arrives on the status connection.
    case Exchange::Accepted:
      return;
    case Exchange::Refused:
      finish(kExitFailure, "Unable to perform an update at this time!\n\n");
      return;
    case Exchange::ConnectFailed:
      finish(kExitFailure, "Error: create socket signature " + path + "!\n\n");
      return;
    case Exchange::SendFailed:
      finish(kExitFailure, "Error: send message failed (kFRUpdateNow)!\n\n");
      return;
    case Exchange::ReceiveFailed:
      finish(kExitFailure, "Error: receive message failed (kFRUpdateNow)!\n\n");
      return;
    case Exchange::ShortReply:
      finish(kExitFailure, "Error: wrong reply size (kFRUpdateNow)!\n\n");
      return;
  }
}

void PokeClient::onInterrupt() {
  if (done_) return;
  writeText(STDOUT_FILENO, "\n");
  // Between attempts there is nothing to cancel on behalf of: stop following.
  if (!status_) {
    finish(kExitSuccess);
    return;
  }
  switch (exchange(commandSocketPath(), fp::kFRCancelUpdate, settings_.socketTimeout)) {
    // The run goes on until the status connection reports how the update ended.
    case Exchange::Accepted:
      return;
    case Exchange::Refused:
      finish(kExitSuccess);
      return;
    // If the daemon is gone, the new attempts run out and the error says it is not running.
    case Exchange::ConnectFailed:
      connect();
      return;
    case Exchange::SendFailed:
      finish(kExitFailure, "\nError: send message failed!\n\n");
      return;
    case Exchange::ReceiveFailed:
      finish(kExitFailure, "\nError: receive message failed!\n\n");
      return;
    case Exchange::ShortReply:
      finish(kExitFailure, "\nError: wrong reply size!\n\n");
      return;
  }
}

}  // namespace poke
