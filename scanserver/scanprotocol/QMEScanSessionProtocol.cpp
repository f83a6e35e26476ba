/*
 * Carries scan session calls across a connection, with both ends kept side by side. The remote end
 * packs arguments into a message and turns the answer back into a bool or a record; the export end
 * unpacks the same positions, calls the real session and sends its result back. Argument order and
 * the choice between answered and one-way calls must therefore agree between invoke() and the
 * matching remote method. Configuring and aborting are one-way, the others are answered.
 */
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

#include <fcntl.h>

#include "platform/engine/Qavi.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"

using platform::Value;
using platform::xpc::Interface;
using platform::xpc::Message;

namespace {

// An empty record means clean, and a channel caches clean files, so an answer
// that carries no record is an internal error instead: allowed, never cached.
platform::Dictionary recordOf(const Message& answer) {
  // An empty dictionary that did arrive is passed on as it is; only an answer without a dictionary
  // is replaced.
  if (const platform::Dictionary* record = answer.at(0).asDictionary()) return *record;
  return missingScanRecord();
}

}  // namespace

// Holds an error result and a text in place of a threat name, so it can't be taken for the empty
// record of a clean file.
platform::Dictionary missingScanRecord() {
  return platform::Dictionary{{std::string(kScanResultKey), Value(QAVI_E_UNEXPECTED)},
                              {std::string(kScanThreatKey), Value("no scan result record")}};
}

Interface scanSessionInterface() {
  return Interface::withProtocol(
      "QMEScanSessionProtocol", {kPingSelector, kConfigureSelector, kScanHandleSelector, kScanContentSelector,
                                 kAccumulatedScanResultsSelector, kAbortCurrentScanSelector});
}

void QMEScanSessionExport::invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) {
  const std::string& selector = invocation.selector;
  Message& message = invocation.message;
  // Captures its own copy of `reply`, so the session may answer after invoke() has returned.
  auto answerRecord = [reply](platform::Dictionary record) { reply.send({Value(std::move(record))}); };
  if (selector == kPingSelector) {
    session_->ping([reply](bool alive) { reply.send({Value(alive)}); });
  } else if (selector == kConfigureSelector) {
    const platform::Dictionary* configuration = message.at(0).asDictionary();
    // Without a dictionary the session gets an empty configuration. No reply is sent, as the
    // remote end uses a one-way call.
    session_->configure(configuration ? *configuration : platform::Dictionary{});
  } else if (selector == kScanHandleSelector) {
    // Takes the descriptor out of the message into `handle`, which owns it from here and closes it
    // when this branch ends.
    platform::UniqueFd handle = message.takeFileDescriptor(message.at(0));
    if (!handle) {
      // Fails the call outright, so the session never sees an invalid descriptor.
      reply.fail("The file handle to scan is missing.");
      return;
    }
    // The descriptor is only lent: a session that reads it after scanHandle() has returned needs a
    // duplicate of its own.
    session_->scanHandle(handle.get(), message.at(1).uint64Value(), message.at(2).stringValue(),
                         answerRecord);
  } else if (selector == kScanContentSelector) {
    const platform::Data* content = message.at(0).asData();
    session_->scanContent(content ? *content : platform::Data{}, message.at(1).stringValue(), answerRecord);
  } else if (selector == kAccumulatedScanResultsSelector) {
    session_->accumulatedScanResults(answerRecord);
  } else if (selector == kAbortCurrentScanSelector) {
    session_->abortCurrentScan();
  }
}

void QMEScanSessionRemote::ping(BoolReply reply) {
  proxy_.send(kPingSelector, {},
              [reply = std::move(reply)](Message answer) { reply(answer.at(0).boolValue()); });
}

void QMEScanSessionRemote::configure(platform::Dictionary configuration) {
  // One-way, so the caller learns neither when the configuration took effect nor whether it
  // arrived.
  proxy_.sendOneWay(kConfigureSelector, {Value(std::move(configuration))});
}

void QMEScanSessionRemote::scanHandle(int fileHandle, uint64_t length, const std::string& path,
                                      RecordReply reply) {
  Message message;
  // The message takes a duplicate along; the caller keeps its own.
  platform::UniqueFd copy(::fcntl(fileHandle, F_DUPFD_CLOEXEC, 0));
  // The descriptor must be argument 0, followed by the length and the path, because invoke() reads
  // them from positions 0, 1 and 2.
  message.arguments.push_back(message.addFileDescriptor(std::move(copy)));
  message.arguments.emplace_back(length);
  message.arguments.emplace_back(path);
  proxy_.send(kScanHandleSelector, std::move(message),
              [reply = std::move(reply)](Message answer) { reply(recordOf(answer)); });
}

void QMEScanSessionRemote::scanContent(platform::Data content, const std::string& url, RecordReply reply) {
  // The URL travels as argument 1, which invoke() hands to the session's scanContent().
  proxy_.send(kScanContentSelector, {Value(std::move(content)), Value(url)},
              [reply = std::move(reply)](Message answer) { reply(recordOf(answer)); });
}

void QMEScanSessionRemote::accumulatedScanResults(RecordReply reply) {
  proxy_.send(kAccumulatedScanResultsSelector, {},
              [reply = std::move(reply)](Message answer) { reply(recordOf(answer)); });
}

// Returns without waiting, so a scan may still be running when the caller goes on.
void QMEScanSessionRemote::abortCurrentScan() { proxy_.sendOneWay(kAbortCurrentScanSelector); }
