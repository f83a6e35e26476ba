/*
 * Frames a notification as a four-byte tag followed by a property list, and reads such a frame
 * back. Both directions answer nothing on failure, and the decoder requires a dictionary with a
 * string name before it fills in a notification.
 */
#include "platform/notify/NotificationCodec.h"

#include <cstring>
#include <span>

#include "platform/plist/Plist.h"

namespace platform {

namespace {
constexpr char kMagic[4] = {'Q', 'X', 'N', '1'};
}

std::optional<Data> encodeNotification(const Notification& notification) {
  Dictionary body{{"name", Value(notification.name)}, {"object", Value(notification.object)}};
  // User information that is not a dictionary is left out, and the post is still encoded.
  if (notification.userInfo.isDictionary()) body.set("userInfo", notification.userInfo);
  auto bytes = plist::encode(Value(std::move(body)), plist::Format::Binary);
  if (!bytes) return std::nullopt;
  Data framed(kMagic, kMagic + 4);
  framed.insert(framed.end(), bytes->begin(), bytes->end());
  return framed;
}

std::optional<Notification> decodeNotification(const std::uint8_t* data, std::size_t size) {
  // The size test comes first: it keeps memcmp inside the input and size - 4 from wrapping around.
  if (size < 4 || std::memcmp(data, kMagic, 4) != 0) return std::nullopt;
  auto body = plist::decode(std::span<const std::uint8_t>(data + 4, size - 4));
  if (!body || !body->isDictionary()) return std::nullopt;
  const auto* name = body->find("name");
  if (!name || !name->isString()) return std::nullopt;
  Notification notification;
  notification.name = *name->asString();
  if (const auto* object = body->find("object")) notification.object = object->stringValue();
  if (const auto* info = body->find("userInfo"); info && info->isDictionary()) notification.userInfo = *info;
  return notification;
}

}  // namespace platform
