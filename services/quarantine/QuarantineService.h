#pragma once

#include <memory>

#include "platform/xpc/Connection.h"
#include "services/quarantine/ThreatJournal.h"

namespace quarantine {

// "com.quarix.qm" (`QMEQMSessionProtocol`): threats stored in the journal,
// the pop-up request posted as "com.quarix.oas.alert" with its record,
// on-access log texts written to the diagnostics log; the threat list
// answers the stored threat records. Every call with a reply is answered
// YES once done (NO when a threat could not be stored).
//
// Calls arrive on the connections' queues; the journal serialises its own.
class QuarantineService : public platform::xpc::ExportedObject {
 public:
  explicit QuarantineService(std::shared_ptr<ThreatJournal> journal);
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override;

 private:
  std::shared_ptr<ThreatJournal> journal_;
};

}  // namespace quarantine
