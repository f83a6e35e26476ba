/*
 * Looks up single keys in records and configurations; a missing key gives a fallback instead of an
 * error, so a record without its result code reads as 0, a clean result.
 */
#include "scanserver/cleanclient/CleanRecord.h"

namespace cleanrecord {

int intOf(const platform::Dictionary& record, std::string_view key) {
  const platform::Value* value = record.find(key);
  return value ? value->intValue() : 0;
}

bool flagOf(const platform::Dictionary& record, std::string_view key) {
  const platform::Value* value = record.find(key);
  return value && value->boolValue();
}

std::string textOf(const platform::Dictionary& record, std::string_view key) {
  const platform::Value* value = record.find(key);
  return value ? value->description() : std::string("(null)");
}

}  // namespace cleanrecord
