/*
 * Sorts the scanner's replies into clean files, threats, outdated data and issues, and builds the
 * report for those that need one. Classifying comes first and updates the run's counters; its
 * flags say whether the clean client is asked and whether a report follows, and the client's
 * answer then goes into the report.
 */
#include "scanagent/ScanAgent/ScanResults.h"

#include "foundation/extensions/StringExtensions.h"
#include "foundation/threat/ThreatDetail.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"

using platform::Value;

namespace scanagent {

namespace {

constexpr std::int64_t kOutdatedDataCode = 542;  // in the low 12 bits
constexpr std::int64_t kPuaClass = 4;

// An absent key reads as 0, so a reply with other entries but no result is handled like a clean
// result.
std::int64_t integerOf(const platform::Dictionary& reply, std::string_view key) {
  const Value* value = reply.find(key);
  return value ? value->int64Value() : 0;
}

bool authorized(const platform::Dictionary& reply, const std::vector<std::string>& authorizedPUAs) {
  // The list applies to PUAs alone: a threat of another class is not let through because its name
  // is on it.
  if (integerOf(reply, kScanThreatClassKey) != kPuaClass) return false;
  const Value* longName = reply.find(kScanThreatLongnameKey);
  if (!longName || !longName->isString()) return false;
  for (const std::string& name : authorizedPUAs)
    if (foundation::NSStringExtensions::isCaseInsensitiveEqualToString(longName->stringValue(), name)) return true;
  return false;
}

}  // namespace

ReplyHandling classifyScanReply(const platform::Dictionary& reply, const std::vector<std::string>& authorizedPUAs,
                                RunCounters& counters) {
  // Counted before any return, so each reply adds to the files scanned whatever it holds.
  ++counters.receiveCount;
  if (reply.empty()) return {};
  const bool isAuthorized = authorized(reply, authorizedPUAs);
  const std::int64_t result = integerOf(reply, kScanResultKey);
  ReplyHandling handling;
  if (result == 0) {
    handling.reportFlag = false;
  } else if (result == kScanResultThreat) {
    // Leaves before the counters, so an authorised PUA adds to neither threats nor PUAs.
    if (isAuthorized) return {};
    ++counters.totalThreats;
    if (integerOf(reply, kScanThreatClassKey) == kPuaClass) ++counters.totalPUAs;
    handling.reportFlag = true;
  } else if ((result & 0xFFF) == kOutdatedDataCode) {
    counters.outdatedVirusData = true;
    handling.reportFlag = true;
  } else {
    ++counters.totalIssues;
    handling.reportFlag = false;
  }
  handling.toCleanClient = !isAuthorized;
  return handling;
}

platform::Dictionary threatReportFor(const platform::Dictionary& reply, const std::optional<platform::Dictionary>& record) {
  // A record of two entries or fewer only supplies its last action; the details then come from the
  // reply.
  if (record && record->size() > 2) return *record;
  Value outcome(1);
  if (record)
    if (const Value* actions = record->find(foundation::QUMThreatActions))
      if (const platform::Array* list = actions->asArray(); list && !list->empty()) outcome = list->back();
  platform::Dictionary report = reply;
  // Replaces actions the reply already had: with 7 and 8 in the reply and 2 and 5 in the record,
  // the report holds just 5.
  report.set(foundation::QUMThreatActions, Value(platform::Array{outcome}));
  return report;
}

}  // namespace scanagent
