/*
 * Describes the clean daemon's three requests as an XPC interface and converts the owner of a move
 * or delete to and from its dictionary form. Writer and reader share the same two keys, but the
 * reader is stricter: it accepts only a complete pair of usable ids.
 */
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"

platform::xpc::Interface cleanDSessionInterface() {
  return platform::xpc::Interface::withProtocol(
      "QMECleanDSessionProtocol", {kCleanDCleanSelector, kCleanDMoveSelector, kCleanDDeleteFileSelector});
}

platform::Value cleanDOwnerValue(const CleanDOwner& owner) {
  return platform::Value(platform::Dictionary{
      {std::string(kCleanDOwnerUidKey), platform::Value(static_cast<std::uint64_t>(owner.uid))},
      {std::string(kCleanDOwnerGidKey), platform::Value(static_cast<std::uint64_t>(owner.gid))}});
}

namespace {

// An id below (uid_t)-1, which means "unchanged" to the kernel: never a user to act as.
std::optional<std::uint32_t> idFrom(const platform::Value* value) {
  if (!value) return std::nullopt;
  std::uint64_t number = 0;
  // Either integer form is accepted. A negative number is refused before the cast, so -1 cannot
  // wrap into a large id.
  if (const auto* u = value->asUnsigned())
    number = *u;
  else if (const auto* i = value->asInteger(); i && *i >= 0)
    number = static_cast<std::uint64_t>(*i);
  else
    return std::nullopt;
  // 4294967294 is the highest id that passes; 4294967295 and anything wider is refused before the
  // narrowing cast could cut it down.
  if (number >= 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace

std::optional<CleanDOwner> cleanDOwnerFrom(const platform::Value& value) {
  const auto uid = idFrom(value.find(kCleanDOwnerUidKey));
  const auto gid = idFrom(value.find(kCleanDOwnerGidKey));
  // CleanDOwner's ids default to 0, so a half-named owner must give nothing rather than a pair
  // filled up with 0.
  if (!uid || !gid) return std::nullopt;
  return CleanDOwner{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}
