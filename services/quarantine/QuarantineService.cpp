#include "services/quarantine/QuarantineService.h"

#include <string>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

using platform::Dictionary;
using platform::Value;

namespace quarantine {

QuarantineService::QuarantineService(std::shared_ptr<ThreatJournal> journal) : journal_(std::move(journal)) {}

void QuarantineService::invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) {
  const auto& message = invocation.message;
  const std::string& selector = invocation.selector;
  Value answer(true);
  if (selector == kStoreThreatSelector) {
    Dictionary record{{kJournalKindKey, Value("threat")},
                      {kJournalThreatKey, Value(message.at(0).dictionaryValue())},
                      {kJournalFileKey, Value(message.at(1).stringValue())},
                      {kJournalLocationKey, Value(message.at(2).stringValue())}};
    if (message.at(3).isString()) record.set(kJournalScanIdKey, message.at(3));
    const bool stored = journal_->append(std::move(record));
    if (!stored) quarix_diagnostics("qm", "a threat record could not be stored");
    answer = Value(stored);
  } else if (selector == kPopupSelector) {
    platform::DistributedNotificationCenter::shared().post(kOnAccessAlertNotification, {}, message.at(0));
  } else if (selector == kLogOnAccessSelector) {
    QuarixDiagnostics("oas", message.at(0).stringValue());
  } else if (selector == kRequestThreatListSelector) {
    // One reply holds the whole list: the journal's rotation bounds it (a
    // typical threat encodes in about 260 bytes, so even the default cap's
    // 150,000 or so stay well inside a frame). A list past the frame limit
    // reaches the caller as a failed call, never as a cut list.
    platform::Array threats;
    for (const Dictionary& record : ThreatJournal::readAll(journal_->path()))
      if (const Value* threat = record.find(kJournalThreatKey)) threats.push_back(*threat);
    answer = Value(std::move(threats));
  } else {
    // Removal, authorisation, clean-up and rescan of stored threats belong
    // to the main application, which this product does not have.
    quarix_diagnostics("qm", "%s is not served here", selector.c_str());
  }
  if (reply.expectsReply()) reply.send({std::move(answer)});
}

}  // namespace quarantine
