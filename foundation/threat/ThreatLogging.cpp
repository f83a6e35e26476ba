/*
 * Turns threat records into localized log text. threatLogString chooses by component count between
 * a single entry and one entry per component followed by a summary. Each entry takes a body built
 * from a localized format, then threatLogStringAddActionsAndThreatPrefix puts the time stamp and
 * label in front and appends the action lines. Those lines come from actionText and are indented
 * by formats that begin with a newline. A dictionary may be a whole record or one component, and
 * several helpers tell them apart by the keys present.
 */
#include "foundation/threat/ThreatLogging.h"

#include <vector>

#include "foundation/threat/ThreatDetail.h"
#include "foundation/vvf/QuarixVVF.h"
#include "platform/text/Localization.h"

namespace foundation::PrivateThreatLogging {
namespace {

using platform::text::localizedString;

// How a missing object prints in a format.
constexpr std::string_view kNil = "(null)";

// Uses description, so values that are not strings print too, and a missing key prints as (null)
// instead of leaving a gap.
std::string textOf(const platform::Dictionary& d, std::string_view key) {
  const platform::Value* v = d.find(key);
  return v ? v->description() : std::string(kNil);
}

// A missing class reads as 0, which is neither the PUA nor the fragment class, so such a record
// gets the plain threat wording.
int threatClassOf(const platform::Dictionary& d) {
  const platform::Value* v = d.find(QUMThreatClass);
  return v ? v->intValue() : 0;
}

bool flag(const platform::Dictionary& d, std::string_view key) {
  const platform::Value* v = d.find(key);
  return v && v->boolValue();
}

// The chosen format starts with a newline, so the result can be appended straight to an entry and
// begins its own line.
std::string indent(const std::string& text, bool threatLevel) {
  return formatText(
      threatLevel ? ThreatLogging::threatIndentFormat() : ThreatLogging::threatElementIndentFormat(), {text});
}

// The two parts are looked up separately, so each needs its own translation and their order stays
// fixed.
std::string joinedWithBlank(std::string_view first, std::string_view second) {
  return formatText("%@ %@", {localizedString(first), localizedString(second)});
}

// The detail (or, with summary, the summary) text of an action.
std::optional<std::string> actionText(const platform::Dictionary& d, int action, bool summary) {
  // Access denied is the one code that can yield no text, and then only when the dictionary does
  // not carry the on-access scan type. Codes without a case still produce a line through the
  // default branch.
  switch (action) {
    case kQUMEventThreatActionAccessDenied:
      if (!ThreatFoundByOnAccess(d)) return std::nullopt;
      return localizedString("Access to the file denied");
    case kQUMEventThreatActionCleanedUp:
      return localizedString(summary ? "Cleaned up threat" : "Cleaned up file");
    case kQUMEventThreatActionMoved: {
      // One path cannot stand for several components, so the summary names the file only when
      // there is exactly one. A component dictionary has no list of its own, counts as zero here,
      // and also gets the general wording.
      if (summary && ThreatComponents(d).size() != 1) return localizedString("Moved threat to folder");
      std::string moved = threatMovedToFilePath(d);
      if (moved.empty()) return localizedString("Moved file to infected folder");
      return formatText(localizedString("%@ %@"), {localizedString("Moved file to"), moved});
    }
    case kQUMEventThreatActionDeleted:
      return localizedString(summary ? "Deleted threat" : "Deleted file");
    case kQUMEventThreatActionCleanupNotAvailable:
      return localizedString("Clean up not available for this threat");
    case kQUMEventThreatActionDisinfectionFailed:
      return localizedString(summary ? "Failed to clean up threat" : "Disinfection unsuccessful");
    case kQUMEventThreatActionMoveFailed:
      return joinedWithBlank("Issue", summary ? "moving threat to folder" : "moving file to folder");
    case kQUMEventThreatActionDeleteFailed:
      return joinedWithBlank("Issue", summary ? "deleting threat" : "deleting file");
    case kQUMEventThreatActionExtendedAttributeDeleted:
      return localizedString("Deleted extended attribute");
    case kQUMEventThreatActionExtendedAttributeDeleteFailed:
      return joinedWithBlank("Issue", "deleting extended attribute");
    case kQUMEventThreatActionPartiallyCleanedUp:
      return localizedString("Partially cleaned up threat");
    case kQUMEventThreatActionAuthenticatedCleanupRequired:
      return localizedString("Cleanup requires authenticated administrator");
    case kQUMEventThreatActionNotMovedCleanupAvailable:
      return localizedString(summary ? "Threat not moved because cleanup is available"
                                     : "File not moved because cleanup is available");
    case kQUMEventThreatActionNotDeletedCleanupAvailable:
      return localizedString(summary ? "Threat not deleted because cleanup is available"
                                     : "File not deleted because cleanup is available");
    default:
      return localizedString("Unknown action");
  }
}

}  // namespace

// Fills %@ placeholders in order and %n$@ placeholders by number. Arguments are copied as they are
// and never scanned again, so a path containing a percent sign cannot disturb the text. A
// placeholder without a matching argument produces nothing.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> arguments) {
  std::vector<std::string_view> args(arguments);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end has no partner to inspect and is copied like an ordinary
    // character.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '@') {
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Positional "%n$@", as translations reorder arguments.
    size_t j = i + 1;
    // Positions count from 1, and 0 means no digits were found. With arguments a and b, "%2$@ in
    // %1$@" gives "b in a". Positional placeholders do not advance next.
    size_t position = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9')
      position = position * 10 + (format[j++] - '0');
    if (position > 0 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
      if (position <= args.size()) out += args[position - 1];
      // j stands on the dollar sign, so j + 1 is the @ and the loop's own increment moves past the
      // placeholder.
      i = j + 1;
      continue;
    }
    // For other sequences only the percent sign is copied here; the loop then copies the rest, so
    // %d comes out as %d.
    out += format[i];
  }
  return out;
}

// These formats and their callers must agree on argument order: name, then subtype for PUA, then
// location. A translation that needs another order has to use numbered placeholders.
std::string threatSingleComponentFormat() { return localizedString("'%@' detected in %@"); }
std::string puaSingleComponentFormat() { return localizedString("'%@' (%@) detected in %@"); }
std::string threatElementFormat() { return localizedString("'%@' in %@"); }
std::string threatSummaryFormat() { return localizedString("'%@' detected"); }
std::string puaSummaryFormat() { return localizedString("'%@' (%@) detected"); }

// For a record the first component supplies the location; for a component, or a record whose list
// is empty, the dictionary itself does. The original location wins over the current one, and if
// neither is present the result is (null).
std::string threatOriginalFilePathAndLocation(const platform::Dictionary& d) {
  const platform::Dictionary* source = &d;
  if (d.contains(QUMThreatComponents)) {
    const platform::Array& components = ThreatComponents(d);
    if (!components.empty() && components.front().isDictionary()) source = components.front().asDictionary();
  }
  if (source->contains(QUMThreatComponentOriginalLocation)) {
    return textOf(*source, QUMThreatComponentOriginalLocation);
  }
  return textOf(*source, QUMThreatComponentLocationInformation);
}

// A component name marks a component dictionary, which answers with its own path. A record answers
// with the first string path among its components. An empty result tells actionText to use the
// wording without a path.
std::string threatMovedToFilePath(const platform::Dictionary& d) {
  if (d.contains(QUMThreatComponentName)) {
    const platform::Value* path = d.find(QUMThreatComponentFilePath);
    return path ? path->stringValue() : std::string();
  }
  auto paths = ThreatComponentFilePaths(d);
  return paths.empty() ? std::string() : paths.front();
}

// The PUA class is tested first, so it decides the label for records and components alike. The
// fragment label also needs the class key in the dictionary itself, whatever class the caller
// passes.
std::string threatPrefixWithClass(const platform::Dictionary& d, int threatClass) {
  const char* label;
  bool component = d.contains(QUMThreatComponentName);
  if (threatClass == kQUMThreatClassPUA) {
    label = component ? "PUA component:" : "PUA:";
  } else if (component) {
    label = "Threat component:";
  } else if (d.contains(QUMThreatClass) && QUMThreatClassIsFragment(threatClass)) {
    label = "Threat Fragment:";
  } else {
    label = "Threat:";
  }
  // No separator is needed between the two parts because the time stamp ends with a space.
  return formatText("%@%@", {ThreatLogging::threatTimeStamp(), localizedString(label)});
}

std::optional<std::string> threatActionSummaryLogString(const platform::Dictionary& d, int action) {
  return actionText(d, action, true);
}

std::optional<std::string> threatActionsLogString(const platform::Dictionary& d, bool summary) {
  std::vector<uint32_t> codes;
  if (auto stored = ThreatActionCodes(d); stored && !stored->empty()) codes = *stored;
  // No usable codes means access denied, the same reading an absent entry has elsewhere. It also
  // guarantees that codes.front() below has an element.
  if (codes.empty()) codes.push_back(kQUMEventThreatActionAccessDenied);
  // Only the presence of a threat name separates a record from a component here; without it the
  // lines are indented one step deeper.
  bool threatLevel = d.contains(QUMThreatName);
  std::string out;
  for (uint32_t code : codes) {
    int action = static_cast<int>(code);
    if (auto text = actionText(d, action, summary)) out += indent(*text, threatLevel);
  }
  // The restart line is left out when the first code is access denied, so [0, 1] with the restart
  // flag gives none while [1] does. The full-scan line below has no such condition.
  if (codes.front() != kQUMEventThreatActionAccessDenied && flag(d, QUMThreatIsRebootRequired)) {
    out += indent(localizedString("Computer restart required to complete cleanup"), true);
  }
  if (flag(d, QUMThreatIsFullScanRequired)) {
    out += indent(localizedString("Scan of local drives required to complete cleanup"), true);
  }
  // Happens, for example, for a component with no actions, no scan type and neither flag set.
  if (out.empty()) return std::nullopt;
  return out;
}

// The body goes in as an argument, not as part of the format, so percent signs in names and paths
// survive. Without action lines the entry is just prefix and body.
std::string threatLogStringAddActionsAndThreatPrefix(const platform::Dictionary& d, const std::string& body,
                                                     bool multiComponentSummary, int threatClass) {
  std::string line = formatText("%@ %@", {threatPrefixWithClass(d, threatClass), body});
  if (auto actions = threatActionsLogString(d, multiComponentSummary)) line += *actions;
  return line;
}

// Name and class are parameters because a component is logged with those of the record it belongs
// to. The actions use the summary wording.
std::string threatAsSingleComponentLogStringWithThreatName(const platform::Dictionary& d,
                                                           const std::string& threatName, int threatClass) {
  std::string location = threatOriginalFilePathAndLocation(d);
  std::string body =
      threatClass == kQUMThreatClassPUA
          ? formatText(puaSingleComponentFormat(), {threatName, ThreatLogging::nameForSubtype(d), location})
          : formatText(threatSingleComponentFormat(), {threatName, location});
  return threatLogStringAddActionsAndThreatPrefix(d, body, true, threatClass);
}

std::string threatAsSingleComponentLogString(const platform::Dictionary& record) {
  return threatAsSingleComponentLogStringWithThreatName(record, textOf(record, QUMThreatName),
                                                        threatClassOf(record));
}

// Passes false for the summary, so the actions speak of the file and not of the whole threat.
std::string threatElementLogStringWithThreatName(const platform::Dictionary& component,
                                                 const std::string& threatName, int threatClass) {
  std::string body =
      formatText(threatElementFormat(), {threatName, threatOriginalFilePathAndLocation(component)});
  return threatLogStringAddActionsAndThreatPrefix(component, body, false, threatClass);
}

std::string threatSummaryLogStringWithThreatName(const platform::Dictionary& record,
                                                 const std::string& threatName) {
  int threatClass = threatClassOf(record);
  std::string body = threatClass == kQUMThreatClassPUA
                         ? formatText(puaSummaryFormat(), {threatName, ThreatLogging::nameForSubtype(record)})
                         : formatText(threatSummaryFormat(), {threatName});
  return threatLogStringAddActionsAndThreatPrefix(record, body, true, threatClass);
}

// Name and class are read once from the record and handed to each component. Every component entry
// ends with a newline and the summary comes last, so the text itself has no trailing newline.
std::string threatAsMultiComponentLogString(const platform::Dictionary& record) {
  std::string name = textOf(record, QUMThreatName);
  int threatClass = threatClassOf(record);
  std::string out;
  for (const auto& component : ThreatComponents(record)) {
    if (!component.isDictionary()) continue;
    out += threatElementLogStringWithThreatName(*component.asDictionary(), name, threatClass);
    out += '\n';
  }
  return out + threatSummaryLogStringWithThreatName(record, name);
}

std::string threatMultiComponentAsSingleComponentsLogString(const platform::Dictionary& record) {
  std::string name = textOf(record, QUMThreatName);
  int threatClass = threatClassOf(record);
  std::string out;
  for (const auto& component : ThreatComponents(record)) {
    if (!component.isDictionary()) continue;
    // The separator goes before each entry except the first. Testing out works because an entry is
    // never empty: it holds at least its label.
    if (!out.empty()) out += '\n';
    out += threatAsSingleComponentLogStringWithThreatName(*component.asDictionary(), name, threatClass);
  }
  return out;
}

}  // namespace foundation::PrivateThreatLogging

namespace foundation::ThreatLogging {

using platform::text::localizedString;

// Zero components also take the single form, where the location is then read from the record
// itself.
std::string threatLogString(const platform::Dictionary& record) {
  if (ThreatComponents(record).size() > 1)
    return PrivateThreatLogging::threatAsMultiComponentLogString(record);
  return PrivateThreatLogging::threatAsSingleComponentLogString(record);
}

std::optional<std::string> threatActionLogString(const platform::Dictionary& record, int action) {
  return PrivateThreatLogging::actionText(record, action, false);
}

// A missing subtype is looked up as "0". The language argument is itself a localized string, so
// the string table decides which language is asked for.
std::string nameForSubtype(const platform::Dictionary& record, const QuarixVVF& vvf) {
  const platform::Value* subtype = record.find(QUMThreatSubTypeNum);
  std::string id = std::to_string(subtype ? subtype->int64Value() : 0);
  return vvf.findTranslationForSubtype(id, localizedString("kQAVVVFLanguage"));
}

std::string nameForSubtype(const platform::Dictionary& record) {
  return nameForSubtype(record, QuarixVVF::vvfScanner());
}

// localtime_r fills a local struct, so concurrent callers do not share a buffer. The trailing
// space in the format belongs to the stamp, and callers append directly after it. If the text did
// not fit, strftime would return 0 and the stamp would be empty.
std::string threatTimeStamp(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[64];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z ", &local);
  return std::string(text, n);
}

std::string threatTimeStamp() { return threatTimeStamp(std::time(nullptr)); }

std::string threatIssue() { return localizedString("Issue"); }

std::string threatIssuePrefix() {
  return PrivateThreatLogging::formatText("%@%@: ", {threatTimeStamp(), threatIssue()});
}

// The padding places the text below the entry's body, past the time stamp column, and indent fills
// in the closing placeholder.
std::string threatIndentFormat() {
  return "\n" + std::string(kTimeStampPadding + kThreatIndentPadding, ' ') + "%@";
}

// One indent step deeper than the threat-level format, so a component's actions stand apart from
// those of the record.
std::string threatElementIndentFormat() {
  return "\n" + std::string(kTimeStampPadding + 2 * kThreatIndentPadding, ' ') + "%@";
}

}  // namespace foundation::ThreatLogging
