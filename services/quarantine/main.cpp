// QuarixQuarantine, the quarantine and report service: serves "com.quarix.qm"
// through the service manager until SIGTERM, to root and the maker's signed
// processes only.
//
//   QuarixQuarantine          the service
//   QuarixQuarantine --list   prints the stored threat records, one a line:
//                             time, scan (or "on-access"), threat, file
#include <cstring>
#include <iostream>
#include <memory>

#include "foundation/threat/ThreatDetail.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"
#include "services/common/ServiceMain.h"
#include "services/quarantine/QuarantineService.h"
#include "services/quarantine/ThreatJournal.h"

namespace {

int list() {
  for (const auto& record : quarantine::ThreatJournal::readAll(quarantine::ThreatJournal::defaultPath())) {
    const platform::Value* threat = record.find(quarantine::kJournalThreatKey);
    // On-access records name the threat as threat records do, a scan's as its scan result does.
    const platform::Value* name = threat ? threat->find(foundation::QUMThreatName) : nullptr;
    if (!name && threat) name = threat->find(kScanThreatKey);
    const platform::Value* scan = record.find(quarantine::kJournalScanIdKey);
    const platform::Value* file = record.find(quarantine::kJournalFileKey);
    const platform::Value* time = record.find(quarantine::kJournalTimeKey);
    std::cout << (time ? time->stringValue() : "") << "\t" << (scan ? scan->stringValue() : "on-access") << "\t"
              << (name ? name->stringValue() : "") << "\t" << (file ? file->stringValue() : "") << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--list") == 0) return list();
  auto journal = std::make_shared<quarantine::ThreatJournal>(quarantine::ThreatJournal::defaultPath());
  return services::runXpcService("QuarixQuarantine", "com.quarix.qm", kQuarantineServiceName, qmSessionInterface(),
                                 std::make_shared<quarantine::QuarantineService>(journal), "qm",
                                 [journal] { return journal->open(); });
}
