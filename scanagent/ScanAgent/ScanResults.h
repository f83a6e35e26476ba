#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/Value.h"

// What a run makes of the scanner's replies and the clean client's answers:
// its counters, what goes on to the clean client and what is reported.
namespace scanagent {

// The counters of one run. Only the scan reply handler changes them (its
// calls never overlap).
struct RunCounters {
  std::int32_t receiveCount = 0;
  std::int32_t totalThreats = 0;  // potentially unwanted applications included
  std::int32_t totalPUAs = 0;
  std::int32_t totalIssues = 0;
  bool outdatedVirusData = false;
};

// What to do with one reply.
struct ReplyHandling {
  bool toCleanClient = false;
  bool reportFlag = false;  // a threat report follows the clean client's answer
};

// Counts one reply and says what follows. An empty record is a clean file;
// an authorised potentially unwanted application (its long name on the list,
// in any letter case) ends with the count; a threat counts (and as PUA when
// of class 4) and is reported; a result whose low 12 bits are 542 marks the
// threat data out of date and is reported; any other result is an issue.
// A reply that carried no record reaches here as the scanner's internal
// error, so it counts as an issue, never as clean.
ReplyHandling classifyScanReply(const platform::Dictionary& reply, const std::vector<std::string>& authorizedPUAs,
                                RunCounters& counters);

// The record to report once the clean client has answered: its threat
// record when that has more than two entries, else the reply as received
// with "Actions" holding only the outcome (the threat record's last action,
// or 1: cleaned up).
platform::Dictionary threatReportFor(const platform::Dictionary& reply, const std::optional<platform::Dictionary>& record);

}  // namespace scanagent
