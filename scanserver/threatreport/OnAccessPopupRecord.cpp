/*
 * Builds the dictionary for an on-access alert from a scan result, with the threat's name serving
 * both as the shown text and as the hash input for the identifier.
 */
#include "scanserver/threatreport/OnAccessPopupRecord.h"

#include "foundation/threat/ThreatDetail.h"
#include "platform/codec/Utf8.h"

using platform::Dictionary;
using platform::Value;

std::uint64_t hashForString(std::string_view text) {
  std::uint64_t h = 1125899906842597ull;
  // Unsigned arithmetic makes overflow a plain wrap. The text "a" gives 31 * h + 97, and a
  // character beyond U+FFFF takes two rounds, one for each surrogate.
  for (char16_t unit : platform::utf8ToUtf16(text)) h = 31 * h + unit;
  return h;
}

Dictionary onAccessPopupRecord(const std::string& path, const Dictionary& scanResult, bool willClean) {
  const Value* name = scanResult.find("ScanThreat");
  const std::string threatName = name && name->isString() ? *name->asString() : std::string("unknown");
  Dictionary record;
  record.set(foundation::QUMThreatComponents,
             Value(platform::Array{
                 Value(Dictionary{{std::string(foundation::QUMThreatComponentFilePath), Value(path)}})}));
  record.set(foundation::QUMThreatOnAccessCleanupStarted, Value(willClean));
  record.set(foundation::QUMThreatName, Value(threatName));
  const Value* actions = scanResult.find(foundation::QUMThreatActions);
  record.set(foundation::QUMThreatActions, actions ? *actions : Value(platform::Array{Value(0)}));
  if (const Value* threatClass = scanResult.find("ScanThreatClass"))
    record.set(foundation::QUMThreatClass, Value(threatClass->intValue()));
  if (const Value* subtype = scanResult.find("ScanThreatSubtype"))
    record.set(foundation::QUMThreatSubTypeNum, Value(subtype->intValue()));
  // A missing or non-string name is shown as "unknown" but hashed as empty text, so the identifier
  // is then the hash's bare start value.
  record.set(kThreatIdKey,
             Value(hashForString(name && name->isString() ? *name->asString() : std::string())));
  return record;
}
