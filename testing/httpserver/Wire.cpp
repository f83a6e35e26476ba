/*
 * Moves bytes over a socket, plain or through OpenSSL, and cuts HTTP requests out of them.
 * RequestReader appends whatever a Stream delivers to pending_ and takes heads, lines and bodies
 * from its front, so bytes beyond one request stay for the next call or for takePending. End of
 * stream, a read error and an exceeded limit all come out of the reader as no request. Both
 * streams close their descriptor when destroyed; the reader only borrows its stream, which must
 * outlive it.
 */
#include "testing/httpserver/Wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace httpserver {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

void trim(std::string& line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

bool pollReadable(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&entry, 1, milliseconds);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

bool Stream::writeFile(int fd, long long offset, long long length) {
  std::string buffer(1 << 20, '\0');
  while (length > 0) {
    // pread leaves the descriptor's own position alone; 0 means the file ended before length
    // bytes, which fails the call.
    const ssize_t n = ::pread(fd, buffer.data(), std::min<long long>(length, buffer.size()), offset);
    if (n <= 0) return false;
    if (!write(buffer.substr(0, static_cast<std::size_t>(n)))) return false;
    offset += n;
    length -= n;
  }
  return true;
}

PlainStream::~PlainStream() { ::close(fd_); }

long PlainStream::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool PlainStream::write(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a peer's close into an EPIPE result instead of SIGPIPE; send may take
    // only part of the data, hence the loop.
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PlainStream::writeFile(int fd, long long offset, long long length) {
  off_t at = offset;
  while (length > 0) {
    const ssize_t n =
        ::sendfile(fd_, fd, &at, static_cast<std::size_t>(std::min<long long>(length, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    length -= n;
  }
  return true;
}

bool PlainStream::waitReadable(int milliseconds) { return pollReadable(fd_, milliseconds); }

TlsStream::~TlsStream() {
  // The closing alert goes out over the socket, so this has to come before the descriptor is
  // closed.
  SSL_shutdown(ssl_);
  SSL_free(ssl_);
  ::close(fd_);
}

long TlsStream::read(char* buffer, std::size_t size) {
  const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
  if (n > 0) return n;
  // Only the peer's TLS closing alert counts as the end; a connection dropped without it is an
  // error.
  return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool TlsStream::write(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TlsStream::waitReadable(int milliseconds) {
  // Bytes already decrypted inside ssl_ no longer show on the socket, so poll alone could wait for
  // data that is at hand.
  return SSL_pending(ssl_) > 0 || pollReadable(fd_, milliseconds);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

std::optional<Request> RequestReader::next() {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (pending_.size() > kMaxHead || !fill()) return std::nullopt;
  }
  Request request;
  // For "GET / HTTP/1.1", "Host: a" and the blank line, end is 23: the head keeps 25 bytes, with
  // its last line's CRLF, and 27 leave pending_.
  std::istringstream head(pending_.substr(0, end + 2));
  pending_.erase(0, end + 4);
  std::string line;
  if (!std::getline(head, line)) return std::nullopt;
  trim(line);
  std::istringstream requestLine(line);
  requestLine >> request.method >> request.target >> request.version;
  while (std::getline(head, line)) {
    trim(line);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    request.headers.emplace_back(line.substr(0, colon),
                                 first == std::string::npos ? "" : value.substr(first));
  }
  // Chunked wins over a Content-Length; with neither, the body is empty and the bytes that follow
  // belong to the next request.
  if (auto encoding = request.header("Transfer-Encoding"); encoding && lower(*encoding) == "chunked") {
    if (!readChunked(request.body)) return std::nullopt;
  } else if (auto length = request.header("Content-Length")) {
    const std::size_t size = std::strtoull(length->c_str(), nullptr, 10);
    if (size > kMaxBody || !readExactly(size, request.body)) return std::nullopt;
  }
  return request;
}

bool RequestReader::fill() {
  char buffer[16384];
  const long n = stream_.read(buffer, sizeof buffer);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool RequestReader::readExactly(std::size_t size, std::string& out) {
  while (pending_.size() < size)
    if (!fill()) return false;
  out += pending_.substr(0, size);
  pending_.erase(0, size);
  return true;
}

bool RequestReader::readLine(std::string& line) {
  std::size_t end;
  while ((end = pending_.find("\r\n")) == std::string::npos)
    if (pending_.size() > kMaxHead || !fill()) return false;
  line = pending_.substr(0, end);
  pending_.erase(0, end + 2);
  return true;
}

bool RequestReader::readChunked(std::string& body) {
  for (;;) {
    std::string line;
    if (!readLine(line)) return false;
    // Parsing stops at the first non-hex character, so "1a;x=1" gives 26 and chunk extensions are
    // ignored.
    const std::size_t size = std::strtoull(line.c_str(), nullptr, 16);
    if (size == 0) {
      // Trailers are read up to the blank line and dropped, or they would be taken for the start
      // of the next request.
      do {
        if (!readLine(line)) return false;
      } while (!line.empty());  // trailers
      return true;
    }
    // The last readLine takes the CRLF that follows the chunk's data; left there, it would read as
    // a size of 0 and end the body early.
    if (body.size() + size > kMaxBody || !readExactly(size, body) || !readLine(line)) return false;
  }
}

int connectLoopback(const std::string& name, int port) {
  // Names under "localhost" are loopback by definition, as libcurl takes them.
  const bool local =
      name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0);
  const std::string host = local ? "127.0.0.1" : name;
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127 ||
      port <= 0 || port > 65535)
    return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr = address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace httpserver
