/*
 * Packs a scan definition into its stored dictionary, unpacks it again, and decides which user
 * such a dictionary belongs to. An owner can appear twice, as a plain number and inside the
 * archived definition, so the ownership check unpacks the archive and compares both. Nothing is
 * kept between calls.
 */
#include "configd/scans/ScanRecord.h"

#include <charconv>

#include "foundation/extensions/StringExtensions.h"

namespace configd::scans {

using platform::Value;

std::optional<Value> makeScanRecord(const foundation::ScanObject& scan) {
  auto archive = foundation::scanObjectArchive(scan);
  if (!archive) return std::nullopt;
  return Value(platform::Dictionary{{kScanOwnerKey, Value(static_cast<std::uint64_t>(scan.scanOwnerUID()))},
                                    {kScanDataKey, Value(std::move(*archive))}});
}

std::shared_ptr<foundation::ScanObject> scanObjectOfValue(const Value& value) {
  const platform::Data* archive = value.asData();
  return archive ? foundation::scanObjectFromArchive(*archive) : nullptr;
}

bool isScanRecord(const Value& value) {
  const platform::Dictionary* record = value.asDictionary();
  return record && (record->contains(kScanOwnerKey) || record->contains(kScanDataKey));
}

bool recordHasOwner(const Value& record, const Value& owner) {
  const Value* stored = record.find(kScanOwnerKey);
  return stored && stored->isNumeric() && owner.isNumeric() && *stored == owner;
}

bool recordBelongsTo(const Value& record, uid_t owner) {
  if (!isScanRecord(record)) return false;
  bool named = false;
  if (record.find(kScanOwnerKey)) {
    if (!recordHasOwner(record, Value(static_cast<std::uint64_t>(owner)))) return false;
    named = true;
  }
  // The outer number doesn't settle ownership: with 4321 outside and 0 in the definition, the
  // record is refused for 4321. Data that can't be unpacked neither refuses nor names anyone, so
  // alone it leaves the result false.
  if (const Value* data = record.find(kScanDataKey)) {
    if (auto scan = scanObjectOfValue(*data)) {
      if (scan->scanOwnerUID() != owner) return false;
      named = true;
    }
  }
  return named;
}

std::optional<std::uint64_t> ownerOfDigits(const std::string& key, bool* isDigits) {
  const bool digits = foundation::NSStringExtensions::isDecimalDigits(key);
  if (isDigits) *isDigits = digits;
  if (!digits) return std::nullopt;
  std::uint64_t owner = 0;
  // Digits too large for 64 bits, such as 99999999999999999999999, fail here with isDigits already
  // set to true.
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), owner);
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return owner;
}

}  // namespace configd::scans
