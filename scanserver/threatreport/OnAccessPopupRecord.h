#pragma once

// The pop-up record of an on-access detection, which the quarantine service
// posts as the on-access alert, and the threat identifier it carries.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

inline constexpr std::string_view kThreatIdKey = "ThreatId";

// `hashForString:`: h = 31 * h + c over the text's UTF-16 code units, from
// 1125899906842597, wrapping in 64 bits.
std::uint64_t hashForString(std::string_view text);

// The record for a blocked file: its path as the only component, whether
// clean-up follows, the threat's name ("unknown" without one), the scan
// result's actions ([0] without), its class and subtype when it has them, and
// "ThreatId" as an unsigned 64-bit number.
platform::Dictionary onAccessPopupRecord(const std::string& path, const platform::Dictionary& scanResult,
                                         bool willClean);
