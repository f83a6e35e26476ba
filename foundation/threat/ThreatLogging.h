#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

namespace foundation {
class QuarixVVF;
}

// The localized, time-stamped lines of a threat log for a threat record (or
// one of its components): one line for a threat in one place, or one line per
// component and a summary line, each followed by indented lines telling what
// was done. Every text goes through the program's localized string table.
namespace foundation::ThreatLogging {

// Width of a time stamp and of one indentation step.
inline constexpr int kTimeStampPadding = 25;
inline constexpr int kThreatIndentPadding = 4;

// The complete log text of a threat record.
std::string threatLogString(const platform::Dictionary& record);
// The detail text of one action, or nothing.
std::optional<std::string> threatActionLogString(const platform::Dictionary& record, int action);
// The display name of the record's "ThreatSubTypeNum" in the program's language.
std::string nameForSubtype(const platform::Dictionary& record);
std::string nameForSubtype(const platform::Dictionary& record, const QuarixVVF& vvf);

// "%Y-%m-%d %H:%M:%S %z " in the local time zone (now, or the given moment).
std::string threatTimeStamp();
std::string threatTimeStamp(std::time_t moment);
std::string threatIssue();
std::string threatIssuePrefix();
// A line feed, 29 (33) blanks and "%@".
std::string threatIndentFormat();
std::string threatElementIndentFormat();

}  // namespace foundation::ThreatLogging

// The building blocks of the log lines.
namespace foundation::PrivateThreatLogging {

std::string threatAsSingleComponentLogString(const platform::Dictionary& record);
std::string threatAsSingleComponentLogStringWithThreatName(const platform::Dictionary& dictionary,
                                                           const std::string& threatName, int threatClass);
std::string threatElementLogStringWithThreatName(const platform::Dictionary& component,
                                                 const std::string& threatName, int threatClass);
std::string threatSummaryLogStringWithThreatName(const platform::Dictionary& record,
                                                 const std::string& threatName);
std::string threatAsMultiComponentLogString(const platform::Dictionary& record);
std::string threatMultiComponentAsSingleComponentsLogString(const platform::Dictionary& record);
std::string threatLogStringAddActionsAndThreatPrefix(const platform::Dictionary& dictionary,
                                                     const std::string& body, bool multiComponentSummary,
                                                     int threatClass);
std::string threatPrefixWithClass(const platform::Dictionary& dictionary, int threatClass);
std::optional<std::string> threatActionsLogString(const platform::Dictionary& dictionary, bool summary);
std::optional<std::string> threatActionSummaryLogString(const platform::Dictionary& dictionary, int action);
std::string threatOriginalFilePathAndLocation(const platform::Dictionary& dictionary);
std::string threatMovedToFilePath(const platform::Dictionary& dictionary);

std::string threatSingleComponentFormat();
std::string puaSingleComponentFormat();
std::string threatElementFormat();
std::string threatSummaryFormat();
std::string puaSummaryFormat();

// Fills "%@" placeholders (or positional "%1$@") with the arguments in order.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> arguments);

}  // namespace foundation::PrivateThreatLogging
