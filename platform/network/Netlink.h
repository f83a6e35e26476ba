#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/UniqueFd.h"

// The little of netlink the network state needs: a socket that sends one
// request and collects its answers, a message builder and a reader of the
// attributes (type, length, value) messages carry. Nothing here keeps state
// between requests.
namespace platform::netlink {

// One message as received: its header fields and the bytes after the header.
struct Message {
  uint16_t type = 0;
  uint16_t flags = 0;
  std::string payload;
};

// A request under construction: a fixed header of the family's own, then
// attributes, possibly nested.
class Request {
 public:
  Request(uint16_t type, uint16_t flags);
  // Appends raw bytes (a family header) aligned to four bytes.
  void appendHeader(const void* data, std::size_t size);
  void addAttribute(uint16_t type, const void* data, std::size_t size);
  void addU32(uint16_t type, uint32_t value) { addAttribute(type, &value, sizeof value); }
  void addString(uint16_t type, std::string_view text);  // with its terminating NUL
  // The message's bytes with the sequence number and the final length.
  std::string bytes(uint32_t sequence) const;

 private:
  std::string buffer_;
};

// The attributes of a message body (after its family header), in order.
// Malformed trailing bytes end the walk.
void forEachAttribute(std::string_view body,
                      const std::function<void(uint16_t type, std::string_view value)>& visit);
// The first attribute of the type, nothing when absent.
std::optional<std::string_view> findAttribute(std::string_view body, uint16_t type);
std::optional<uint32_t> attributeU32(std::string_view value);
std::optional<uint16_t> attributeU16(std::string_view value);
// A NUL-terminated text attribute without its NUL.
std::string attributeString(std::string_view value);

// A netlink socket of one protocol (NETLINK_ROUTE, NETLINK_GENERIC). A socket
// is used by one thread at a time.
class Socket {
 public:
  // Nothing when the kernel refuses the socket. With `groups`, the socket
  // also receives those multicast groups' events (read them with `drain`).
  static std::optional<Socket> open(int protocol, uint32_t groups = 0);

  int fd() const { return fd_.get(); }
  // Sends the request and answers every message that replies to it: for a
  // dump, everything up to its end; otherwise the one answer. Nothing when
  // the kernel answers an error, the socket fails or no answer comes within
  // a few seconds (`error` then holds the errno value).
  std::optional<std::vector<Message>> transact(const Request& request, int* error = nullptr);
  // Reads whatever is waiting without blocking and answers how many
  // messages it was (events are only a cue to look again, so they are dropped).
  // A lost-events error counts as one.
  int drain();

 private:
  explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  uint32_t sequence_ = 0;
  uint32_t portId_ = 0;
};

}  // namespace platform::netlink
