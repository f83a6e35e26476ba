/*
 * Holds one scan result with its path and reply, and builds the log lines and action code that go
 * back to the caller. The base action makes no daemon request and records that access was denied.
 * Setters change the task's own copy of the record, and respond() hands out whatever stands there
 * at that moment, so it belongs after the action.
 */
#include "scanserver/cleanclient/QMECleanTask.h"

#include "foundation/threat/ThreatDetail.h"
#include "foundation/threat/ThreatLogging.h"
#include "scanserver/cleanclient/CleanRecord.h"

using foundation::PrivateThreatLogging::formatText;
using platform::Dictionary;
using platform::Value;

// pua_ is computed from the member scanResult_, as the parameter has been moved from by then. The
// member must therefore be initialized before pua_.
QMECleanTask::QMECleanTask(std::weak_ptr<QMECleanTaskDelegate> delegate, std::optional<Dictionary> scanResult,
                           std::string path, QMECleanReply reply)
    : delegate_(std::move(delegate)),
      scanResult_(std::move(scanResult)),
      path_(std::move(path)),
      reply_(std::move(reply)),
      pua_(scanResult_ &&
           cleanrecord::intOf(*scanResult_, kScanThreatClassKey) == foundation::kQUMThreatClassPUA) {}

// The explaining line is added only if the delegate still exists and its scan configuration has
// the on-access preset; otherwise the log holds the detection line alone.
void QMECleanTask::action(QMECleanProxy*) {
  setOutcome(std::nullopt);
  setAction(foundation::kQUMEventThreatActionAccessDenied);
  auto owner = delegate();
  if (owner && owner->scanConfiguration().contains(cleanrecord::kOnAccessPreset))
    setOutcome("Access to the file denied");
}

void QMECleanTask::respond() {
  if (reply_) reply_(logMessage_, scanResult_, path_);
}

std::string QMECleanTask::kindText(std::string_view format) const {
  return formatText(format, {puaOrThreat()});
}

// Rebuilds the log lines from scratch, so a later outcome replaces an earlier one. The outcome
// text is added only for threats; an issue gets its single line whatever the outcome.
void QMECleanTask::setOutcome(std::optional<std::string> outcome) {
  outcome_ = std::move(outcome);
  const Dictionary empty;
  const Dictionary& record = scanResult_ ? *scanResult_ : empty;
  std::vector<std::string> lines;
  if (cleanrecord::intOf(record, kScanResultKey) == kScanResultThreat) {
    if (pua_) {
      // Stays in the line if the delegate is gone and the subtype cannot be translated.
      std::string subtypeName = "(null)";
      if (auto owner = delegate())
        subtypeName = owner->vvfScanner().findTranslationForSubtype(
            cleanrecord::textOf(record, kScanThreatSubtypeKey), "en");
      lines.push_back(formatText("PUA: '%@' (%@) detected in '%@'",
                                 {cleanrecord::textOf(record, kScanThreatLongnameKey), subtypeName, path_}));
    } else {
      lines.push_back(
          formatText("Threat: '%@' detected in '%@'", {cleanrecord::textOf(record, kScanThreatKey), path_}));
    }
    if (outcome_) {
      std::string_view rest = *outcome_;
      // Splits the outcome at line breaks and drops empty pieces: "a\n\nb" adds the two lines "a"
      // and "b".
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  } else {
    lines.push_back(
        formatText("Issue: '%@' detected in '%@'", {cleanrecord::textOf(record, kScanThreatKey), path_}));
  }
  logMessage_ = std::move(lines);
}

// Writes a list with this one code, replacing codes set before instead of adding to them.
void QMECleanTask::setAction(int code) {
  setScanResultValue(Value(platform::Array{Value(code)}), foundation::QUMThreatActions);
}

void QMECleanTask::setOriginalPath(const std::string& path) {
  setScanResultValue(Value(path), cleanrecord::kOriginalPath);
}

// Sets the key, or removes it when no value is given. A task without a scan result gets a record
// by this call, even if it stays empty.
void QMECleanTask::setScanResultValue(std::optional<Value> value, std::string_view key) {
  Dictionary record = scanResult_ ? *scanResult_ : Dictionary();
  if (value) {
    record.set(key, std::move(*value));
  } else {
    record.erase(key);
  }
  scanResult_ = std::move(record);
}
