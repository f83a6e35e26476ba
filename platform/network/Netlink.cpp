/*
 * Builds netlink requests, exchanges them with the kernel over a raw socket and takes the answers
 * apart. A Request grows one aligned byte buffer; Socket::transact stamps each sending of it with
 * a fresh sequence number and keeps just the messages that carry that number and the socket's own
 * port id. Socket::open has to bind before it can learn that port id. The attribute functions hand
 * out views into the body they are given, so the message payload must outlive them.
 */
#include "platform/network/Netlink.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace platform::netlink {

namespace {

constexpr std::size_t kReceiveBuffer = 64 * 1024;
// A dump the kernel marks as interrupted (the tables changed while it ran)
// is asked again, a few times.
constexpr int kDumpAttempts = 4;

// Rounds up to netlink's four-byte boundary: 5 becomes 8, and 8 stays 8.
std::size_t aligned(std::size_t size) { return NLMSG_ALIGN(size); }

void appendAligned(std::string& buffer, const void* data, std::size_t size) {
  buffer.append(static_cast<const char*>(data), size);
  buffer.append(aligned(size) - size, '\0');
}

}  // namespace

Request::Request(uint16_t type, uint16_t flags) {
  // Length and sequence number stay zero in the buffer; bytes() fills them in once the size is
  // final.
  nlmsghdr header{};
  header.nlmsg_type = type;
  header.nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
  appendAligned(buffer_, &header, sizeof header);
}

void Request::appendHeader(const void* data, std::size_t size) { appendAligned(buffer_, data, size); }

void Request::addAttribute(uint16_t type, const void* data, std::size_t size) {
  nlattr attribute{};
  attribute.nla_type = type;
  // The length counts the attribute's header but not its padding: a value of 5 bytes gives 9,
  // while the buffer grows by 12. The field has 16 bits, so header and value together must stay
  // within 65535 bytes.
  attribute.nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
  appendAligned(buffer_, &attribute, sizeof attribute);
  appendAligned(buffer_, data, size);
}

void Request::addString(uint16_t type, std::string_view text) {
  std::string terminated(text);
  addAttribute(type, terminated.c_str(), terminated.size() + 1);
}

std::string Request::bytes(uint32_t sequence) const {
  // Works on a copy, so the same request can go out again under another number, as transact does
  // after an interrupted dump.
  std::string out = buffer_;
  nlmsghdr header;
  std::memcpy(&header, out.data(), sizeof header);
  header.nlmsg_len = static_cast<uint32_t>(out.size());
  header.nlmsg_seq = sequence;
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

void forEachAttribute(std::string_view body,
                      const std::function<void(uint16_t type, std::string_view value)>& visit) {
  std::size_t offset = 0;
  while (body.size() - offset >= NLA_HDRLEN) {
    nlattr attribute;
    std::memcpy(&attribute, body.data() + offset, sizeof attribute);
    // A length of 0 would keep the walk on the same spot for ever, and 1 to 3 would make the
    // value's length wrap around.
    if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > body.size() - offset) return;
    // The mask strips the nested and byte-order flag bits, so a nested attribute is found by its
    // plain type.
    visit(static_cast<uint16_t>(attribute.nla_type & NLA_TYPE_MASK),
          body.substr(offset + NLA_HDRLEN, attribute.nla_len - NLA_HDRLEN));
    offset += NLA_ALIGN(attribute.nla_len);
    // The last attribute may lack its padding: in a body of 9 bytes a length of 9 moves the offset
    // to 12, and the loop's unsigned subtraction would wrap.
    if (offset > body.size()) return;
  }
}

std::optional<std::string_view> findAttribute(std::string_view body, uint16_t type) {
  std::optional<std::string_view> found;
  forEachAttribute(body, [&](uint16_t t, std::string_view value) {
    // The visitor cannot stop the walk, so later attributes of the same type are passed over here.
    if (t == type && !found) found = value;
  });
  return found;
}

std::optional<uint32_t> attributeU32(std::string_view value) {
  // A longer value is accepted and its first four bytes are read. The copy is needed because a
  // view may start at an unaligned address.
  if (value.size() < sizeof(uint32_t)) return std::nullopt;
  uint32_t out;
  std::memcpy(&out, value.data(), sizeof out);
  return out;
}

std::optional<uint16_t> attributeU16(std::string_view value) {
  if (value.size() < sizeof(uint16_t)) return std::nullopt;
  uint16_t out;
  std::memcpy(&out, value.data(), sizeof out);
  return out;
}

std::string attributeString(std::string_view value) {
  // Without a NUL, find gives npos and substr takes the whole value.
  const auto end = value.find('\0');
  return std::string(value.substr(0, end));
}

std::optional<Socket> Socket::open(int protocol, uint32_t groups) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
  if (!fd) return std::nullopt;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
  // The bind left nl_pid at 0, which asks the kernel to choose a port id; this reads the choice
  // back for transact to compare replies with.
  socklen_t length = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  // A kernel that does not answer within this time is taken as failing.
  timeval timeout{3, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (groups != 0) {
    // Events may come in bursts (a namespace full of links going away).
    int size = 1 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  Socket socket(std::move(fd));
  socket.portId_ = local.nl_pid;
  return socket;
}

std::optional<std::vector<Message>> Socket::transact(const Request& request, int* error) {
  auto fail = [&](int code) -> std::optional<std::vector<Message>> {
    if (error) *error = code;
    return std::nullopt;
  };
  std::string buffer(kReceiveBuffer, '\0');
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    // A new number for each attempt keeps late answers to an earlier request, such as one that
    // timed out, from being taken for answers to this one.
    const uint32_t sequence = ++sequence_;
    const std::string bytes = request.bytes(sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
      return fail(errno);

    std::vector<Message> answers;
    bool interrupted = false;
    bool done = false;
    while (!done) {
      // MSG_TRUNC makes recv return the datagram's full length even when it did not fit, so an
      // oversized one fails with EMSGSIZE below instead of being parsed cut short.
      const ssize_t received = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_TRUNC);
      if (received < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      if (static_cast<std::size_t>(received) > buffer.size()) return fail(EMSGSIZE);
      std::size_t remaining = static_cast<std::size_t>(received);
      auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
      for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_seq != sequence || header->nlmsg_pid != portId_) continue;
        // Remembered rather than acted on at once: the rest of the dump is still read to its end,
        // then its answers are dropped and the dump is asked again.
        if (header->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
        if (header->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
          nlmsgerr answer{};
          if (header->nlmsg_len >= NLMSG_LENGTH(sizeof answer))
            std::memcpy(&answer, NLMSG_DATA(header), sizeof answer);
          // The kernel sends errno values negated, so -ENODEV is reported as ENODEV; zero is a
          // plain acknowledgement.
          if (answer.error != 0) return fail(-answer.error);
          done = true;  // an acknowledgement ends the request
          break;
        }
        answers.push_back(Message{
            header->nlmsg_type, header->nlmsg_flags,
            std::string(static_cast<const char*>(NLMSG_DATA(header)), header->nlmsg_len - NLMSG_HDRLEN)});
        // Only a multipart answer is followed by NLMSG_DONE; waiting for more after a single one
        // would end in the receive timeout.
        if (!(header->nlmsg_flags & NLM_F_MULTI)) done = true;
      }
    }
    if (!interrupted) return answers;
  }
  // Reached when every attempt was interrupted: the caller gets an error rather than tables that
  // may contradict themselves.
  return fail(EAGAIN);
}

int Socket::drain() {
  std::string buffer(kReceiveBuffer, '\0');
  int count = 0;
  for (;;) {
    // MSG_DONTWAIT makes recv fail with EAGAIN once the queue is empty, which ends the loop
    // without waiting for the socket's timeout. Each call takes one datagram, and that is what is
    // counted, however many netlink messages it packs.
    const ssize_t received = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {  // events were lost: look again all the same
        ++count;
        continue;
      }
      return count;
    }
    if (received == 0) return count;
    ++count;
  }
}

}  // namespace platform::netlink
