// Feeds arbitrary bytes to the property-list readers and the keyed
// unarchiver, as any local peer of a socket or a distributed object may send
// them: they must never crash, overflow their stack or read outside the input.
// Whatever reads is written again and must read back the same: the binary
// writer, the arguments writer and the keyed archiver keep every value
// exactly; what the XML writer changes (whole seconds of dates, U+FFFD for
// what XML cannot hold, keys that thereby become equal) it changes in one
// pass, so what its output reads back to comes back the same once more.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/plist/Plist.h"

namespace {

using platform::Value;
namespace plist = platform::plist;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// NaN is unequal to itself, so values holding one are compared by their bytes only.
bool holdsNaN(const Value& v) {
  if (const double* r = v.asReal()) return std::isnan(*r);
  if (const auto* d = v.asDate()) return std::isnan(d->secondsSinceReferenceDate);
  if (const auto* a = v.asArray()) {
    for (const Value& e : *a)
      if (holdsNaN(e)) return true;
  }
  if (const auto* d = v.asDictionary()) {
    for (const auto& [key, e] : *d)
      if (holdsNaN(e)) return true;
  }
  return false;
}

bool same(const Value& a, const Value& b) { return holdsNaN(a) || a == b; }

void binaryRoundTrip(const Value& v) {
  const auto bytes = plist::encode(v, plist::Format::Binary);
  if (!bytes) return;  // dates outside the years 1-9999 read but are not written
  const auto again = plist::decode(std::span<const std::uint8_t>(*bytes));
  require(again && same(*again, v));
  const auto twice = plist::encode(*again, plist::Format::Binary);
  require(twice && *twice == *bytes);
}

void xmlRoundTrip(const Value& v) {
  const auto xml = plist::encode(v, plist::Format::Xml);
  if (!xml) return;  // a UID, or a date outside the years 1-9999
  const auto once = plist::decode(std::span<const std::uint8_t>(*xml));
  require(once.has_value());
  const auto xml2 = plist::encode(*once, plist::Format::Xml);
  require(xml2.has_value());
  const auto twice = plist::decode(std::span<const std::uint8_t>(*xml2));
  require(twice && same(*twice, *once));
}

void argumentsRoundTrip(const Value& v) {
  const auto* values = v.asArray();
  if (!values) return;
  const auto bytes = plist::encodeBinaryArguments(*values);
  if (!bytes) return;
  const auto first = plist::decodeBinaryFirstArgument(std::span<const std::uint8_t>(*bytes));
  require(first && (values->empty() ? first->isNull() : same(*first, values->front())));
}

void archiveRoundTrip(const Value& v) {
  const auto bytes = platform::KeyedArchiver::archivedData(v);
  if (!bytes) return;
  const auto again = platform::KeyedUnarchiver::unarchivedValue(*bytes);
  require(again && same(*again, v));
  const auto twice = platform::KeyedArchiver::archivedData(*again);
  require(twice && *twice == *bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)plist::decodeBinaryFirstArgument(bytes);
  if (const auto value = plist::decode(bytes)) {
    binaryRoundTrip(*value);
    xmlRoundTrip(*value);
    argumentsRoundTrip(*value);
  }
  if (const auto value = platform::KeyedUnarchiver::unarchivedValue(bytes)) archiveRoundTrip(*value);
  return 0;
}
