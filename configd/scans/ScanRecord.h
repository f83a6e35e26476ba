#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/scandefinition/ScanObject.h"
#include "platform/value/Value.h"

// A stored scan, as the scans domain keeps it under the scan's identifier:
// {"ScanOwner": owner's user id, "ScanData": the definition's keyed archive}.
namespace configd::scans {

inline constexpr const char* kScanOwnerKey = "ScanOwner";
inline constexpr const char* kScanDataKey = "ScanData";

// The record of a definition; nothing when it cannot be archived.
std::optional<platform::Value> makeScanRecord(const foundation::ScanObject& scan);

// A definition passed by copy travels as its keyed archive: the definition of
// such a value, nullptr for a value of any other class.
std::shared_ptr<foundation::ScanObject> scanObjectOfValue(const platform::Value& value);

// A dictionary carrying either mark of a scan record.
bool isScanRecord(const platform::Value& value);

// Whether the record names `owner` and nobody else: its "ScanOwner" and the
// owner inside its "ScanData" (the one the scan agent runs the scan for),
// each when present, and at least one of them.
bool recordBelongsTo(const platform::Value& record, uid_t owner);

// "ScanOwner" equals the number.
bool recordHasOwner(const platform::Value& record, const platform::Value& owner);

// The user id a key of decimal digits names; nothing for any other key, and
// for digits beyond any user id (`isDigits` tells the two apart).
std::optional<std::uint64_t> ownerOfDigits(const std::string& key, bool* isDigits = nullptr);

}  // namespace configd::scans
