/*
 * Wraps the system calls of the diagnostics log: reads and writes that survive signals, local
 * stream sockets, folder creation and the shared-secret handshake. Both socket openers build their
 * address the same way and hand the descriptor to the caller, who must close it. For the
 * handshake, a client connects, reads the challenge, draws a nonce and sends it back with a digest
 * over both and the secret. Failures come back as false, -1 or a short count.
 */
#include "foundation/diaglog/Io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "foundation/diaglog/DiagnosticsContext.h"
#include "foundation/diaglog/Sha256.h"
#include "platform/settings/InstallSettings.h"

namespace diaglog {

namespace {

bool fill_address(const std::string& path, sockaddr_un& address) {
  // The limit leaves room for the zero copied below: a path of 103 characters takes 104 bytes.
  if (path.empty() || path.size() > kLongestSocketPath) return false;
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

ssize_t read_retry(int fd, void* data, size_t length) {
  ssize_t n;
  do {
    n = ::read(fd, data, length);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t write_retry(int fd, const void* data, size_t length) {
  ssize_t n;
  do {
    n = ::write(fd, data, length);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool write_all(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write_retry(fd, bytes, length);
    // A write of zero bytes counts as failure too, or the loop could spin for ever. Part of the
    // data may already be written when this returns false.
    if (n <= 0) return false;
    bytes += n;
    length -= size_t(n);
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The caller's variable is reset, so a second call cannot close a number that has since been
  // reused.
  fd = -1;
}

bool make_folders(const std::string& folder, mode_t mode) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = folder.find_last_of('/');
  // Parents come first: for /a/b/c with only /a present, the recursion makes /a/b with 0755, then
  // c gets `mode`. The slash > 0 test ends the recursion below the root.
  if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash), 0755)) return false;
  if (::mkdir(folder.c_str(), mode) == 0) {
    ::chmod(folder.c_str(), mode);  // mkdir leaves out what the umask removes
  } else if (errno != EEXIST) {
    return false;
  }
  // After EEXIST, someone else made the name since the first stat; it counts only if it is a
  // folder.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int open_socket(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINTR) {
    // The connection goes on in the background: wait until it is settled.
    int error = EINPROGRESS;
    while (error == EINPROGRESS || error == EALREADY || error == EINTR) {
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      error = rc == 0 ? 0 : errno;
      // Connecting again after the first attempt has succeeded gives EISCONN, which means success
      // here.
      if (error == EISCONN) error = rc = 0;
    }
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_server_socket(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) return -1;
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The umask applies to the name bind creates, so chmod has to follow it. Clients can connect
  // only after listen.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0777) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

size_t get_random(void* output, size_t count) {
  // A kernel device, not a file of the installation: not below the system root.
  int fd;
  do {
    fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  size_t got = 0;
  // One read may deliver less than asked, so it continues behind the bytes it has.
  while (got < count) {
    const ssize_t n = read_retry(fd, static_cast<char*>(output) + got, count - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  return got;
}

void transform_secret(const uint8_t nonce[32], const uint8_t challenge[32], const std::string& secret,
                      uint8_t digest[32]) {
  // The server must hash the same parts in the same order. The two fixed 32-byte parts come first,
  // so the secret needs no length mark.
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, nonce, 32);
  sha256_update(&ctx, challenge, 32);
  sha256_update(&ctx, secret.data(), uint32_t(secret.size()));
  sha256_final(&ctx, digest);
}

bool process_challenge(int fd, const std::string& secret) {
  uint8_t challenge[32];
  // The whole challenge must arrive in one read; a shorter one fails the handshake.
  if (read_retry(fd, challenge, sizeof challenge) != ssize_t(sizeof challenge)) return false;
  // Bytes 0 to 31 hold the nonce and 32 to 63 the digest, sent as one block.
  uint8_t response[64];
  if (get_random(response, 32) != 32) return false;
  transform_secret(response, challenge, secret, response + 32);
  ssize_t n;
  do {
    // send rather than write_retry, because MSG_NOSIGNAL turns a closed peer into an error instead
    // of a SIGPIPE.
    n = ::send(fd, response, sizeof response, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == ssize_t(sizeof response);
}

std::string get_flushsecret(const std::string& secret) { return secret + "flush"; }

// A literal, never a static object: the flusher may read it while exit is
// already destroying the objects made after its start.
std::string_view built_in_secret() { return "qx-diag:7f3a9c21e5b84d06-aM4pK2rT8wZe"; }

std::string installed_secret() {
  return platform::installSetting("diagnostics", "SharedSecret", built_in_secret());
}

}  // namespace diaglog
