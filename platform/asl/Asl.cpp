/*
 * Formats printf-style messages into one syslog line each and delivers them to a local datagram
 * socket or a file. asl_open fixes the destination for the client's lifetime; asl_vlog builds the
 * line before taking the client's lock, and AslClient::send delivers it, connecting the socket on
 * first use. parseSyslogLine reads the same layout back, so writer and parser have to change
 * together. A client is closed once, after its last use.
 */
#include "platform/asl/Asl.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"

namespace platform {

namespace {

std::atomic<int> openClients{0};

constexpr int kUserFacility = 1;
constexpr size_t kMaxTag = 32;

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Control characters become #ooo so that one message stays one line.
void appendEscaped(std::string& out, std::string_view text) {
  // Unsigned bytes matter here: as signed chars, the bytes of non-ASCII UTF-8 would compare below
  // 0x20 and be escaped. A newline, byte 10, becomes #012.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "#%03o", c);
      out.append(buf);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct AslClient {
  std::string ident;
  std::string facility;
  std::string tag;
  uint32_t options = 0;
  std::string filePath;  // empty: datagrams to socketPath
  std::string socketPath;
  int socketFd = -1;
  // One client per thread is the rule, but writing stays safe from any thread.
  platform::Mutex mutex;

  ~AslClient() {
    if (socketFd >= 0) ::close(socketFd);
  }

  bool connectSocket() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing NUL: with the 108 bytes of sun_path on Linux, 107
    // characters fit and 108 are refused.
    if (socketPath.size() >= sizeof addr.sun_path) return false;
    socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return false;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(socketFd);
      socketFd = -1;
      return false;
    }
    return true;
  }

  bool send(const std::string& line) {
    if (!filePath.empty()) return appendToFile(filePath, line);
    // A socket whose daemon restarted fails once; the same line then goes
    // out on a new connection instead of being lost.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (socketFd < 0 && !connectSocket()) return false;
      ssize_t sent;
      do {
        sent = ::send(socketFd, line.data(), line.size(), MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      if (sent >= 0) return true;
      if (errno == EMSGSIZE) return false;  // the line is too long; the connection is fine
      ::close(socketFd);
      socketFd = -1;
    }
    return false;
  }

  static bool appendToFile(const std::string& path, const std::string& line) {
    // Opening the file for each line means that after a log file is renamed away the next line
    // starts a new one.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write per line: O_APPEND keeps lines of several writers whole.
    bool ok = writeAll(fd, line + "\n");
    ::close(fd);
    return ok;
  }
};

// Picks the destination: the file named in the environment, else the log socket if it exists, else
// the system log file. This happens once, so a socket that appears later is not picked up by an
// open client.
aslclient asl_open(const char* ident, const char* facility, uint32_t opts) {
  auto* client = new (std::nothrow) AslClient;
  if (client == nullptr) return nullptr;
  client->ident = ident ? ident : "";
  client->facility = facility ? facility : "user";
  client->tag = asl::syslogTag(client->ident);
  client->options = opts;
  const char* file = std::getenv("QUARIX_SYSLOG_FILE");
  if (file != nullptr && *file != '\0') {
    client->filePath = file;
  } else {
    client->socketPath = systemPath("/dev/log");
    struct stat st {};
    if (::stat(client->socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      client->filePath = systemPath("/var/log/system.log");
      // Below a sandbox root the folder may not exist yet.
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(client->filePath).parent_path(), ignored);
    }
  }
  openClients.fetch_add(1);
  return client;
}

// Returns 0 once the line is delivered and -1 otherwise. Levels are clamped to 0 through 7 because
// a larger one would spill into the facility part of the priority: 8 would give 1 * 8 + 8 = 16,
// which reads as facility 2, level 0.
int asl_vlog(aslclient client, void* /*msg*/, int level, const char* format, va_list args) {
  if (client == nullptr || format == nullptr) return -1;
  if (level < 0) level = 0;
  if (level > 7) level = 7;

  va_list copy;
  // The first vsnprintf only measures, and it uses up the list it is given, so it gets a copy and
  // the second one gets the original.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return -1;
  std::string message(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(message.data(), message.size(), format, args);
  message.resize(static_cast<size_t>(length));

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // RFC 3164 time stamp with English month names, whatever the locale.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char stamp[32];
  // The day is padded with a space to two places, so the stamp is always 15 characters, as in "Mar
  // 5 07:08:09", and the parser can skip it by length.
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);

  std::string line;
  line.reserve(message.size() + client->ident.size() + client->facility.size() + 80);
  // The number carries the user facility whatever the client's facility name is; level 3 gives 1 *
  // 8 + 3 = 11. The name travels as quoted text further on.
  line.append("<").append(std::to_string(kUserFacility * 8 + level)).append(">");
  line.append(stamp).append(" ").append(client->tag);
  line.append("[").append(std::to_string(::getpid())).append("]: ident=");
  appendQuoted(line, client->ident);
  line.append(" facility=");
  appendQuoted(line, client->facility);
  line.append(": ");
  appendEscaped(line, message);

  platform::MutexLock lock(client->mutex);
  if (client->options & ASL_OPT_STDERR) {
    std::string copyLine = client->ident + ": " + message + "\n";
    writeAll(STDERR_FILENO, copyLine);
  }
  return client->send(line) ? 0 : -1;
}

int asl_log(aslclient client, void* msg, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = asl_vlog(client, msg, level, format, args);
  va_end(args);
  return result;
}

// No other thread may still be logging through the client, since its lock is destroyed with it.
// Null is ignored and leaves the count alone.
void asl_close(aslclient client) {
  if (client == nullptr) return;
  delete client;
  openClients.fetch_sub(1);
}

std::string asl_client_ident(aslclient client) { return client ? client->ident : std::string(); }
std::string asl_client_facility(aslclient client) { return client ? client->facility : std::string(); }
int asl_open_client_count() { return openClients.load(); }

namespace asl {

// Keeps ASCII letters, digits, dots and hyphens; a run of anything else shrinks to one underscore
// between kept characters, so "My  App!" becomes "My_App". The tag thus never contains "[", which
// the parser relies on to find the process id.
std::string syslogTag(std::string_view identity) {
  std::string tag;
  bool pendingGap = false;
  for (unsigned char c : identity) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                c == '_' || c == '-';
    if (!keep || c == '_') {
      pendingGap = true;
      continue;
    }
    if (pendingGap && !tag.empty()) tag.push_back('_');
    pendingGap = false;
    tag.push_back(static_cast<char>(c));
  }
  // Cutting can leave an underscore at the end, so trailing ones are stripped after the cut, not
  // before.
  if (tag.size() > kMaxTag) tag.resize(kMaxTag);
  while (!tag.empty() && tag.back() == '_') tag.pop_back();
  return tag.empty() ? "quarix" : tag;
}

namespace {

// Reads a quoted text at `pos`, undoing the backslash escapes.
std::optional<std::string> readQuoted(std::string_view line, size_t& pos) {
  // On success pos stands just past the closing quote. A backslash makes the next character
  // literal, so an escaped quote does not end the text.
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '\\' && pos + 1 < line.size()) {
      out.push_back(line[++pos]);
    } else if (c == '"') {
      ++pos;
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// pos must not exceed the line's length, or substr throws. It moves only on a match.
bool expect(std::string_view line, size_t& pos, std::string_view text) {
  if (line.substr(pos, text.size()) != text) return false;
  pos += text.size();
  return true;
}

}  // namespace

std::optional<SyslogLine> parseSyslogLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  SyslogLine out;
  size_t pos = 0;
  if (!expect(line, pos, "<")) return std::nullopt;
  size_t close = line.find('>', pos);
  if (close == std::string_view::npos) return std::nullopt;
  int pri = std::atoi(std::string(line.substr(pos, close - pos)).c_str());
  // Undoes facility * 8 + level: 11 gives level 3, and the facility number is dropped.
  out.level = pri % 8;
  pos = close + 1;
  // "Mmm dd HH:MM:SS " is 16 characters.
  pos += 16;
  if (pos > line.size()) return std::nullopt;
  size_t bracket = line.find('[', pos);
  if (bracket == std::string_view::npos) return std::nullopt;
  out.tag = std::string(line.substr(pos, bracket - pos));
  size_t endPid = line.find("]: ", bracket);
  if (endPid == std::string_view::npos) return std::nullopt;
  out.pid = std::atoi(std::string(line.substr(bracket + 1, endPid - bracket - 1)).c_str());
  pos = endPid + 3;
  if (!expect(line, pos, "ident=")) return std::nullopt;
  auto ident = readQuoted(line, pos);
  if (!ident || !expect(line, pos, " facility=")) return std::nullopt;
  auto facility = readQuoted(line, pos);
  if (!facility || !expect(line, pos, ": ")) return std::nullopt;
  out.identity = *ident;
  out.facility = *facility;
  std::string_view rest = line.substr(pos);
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '#' && i + 3 < rest.size() + 0 && rest[i + 1] >= '0' && rest[i + 1] <= '3' &&
        rest[i + 2] >= '0' && rest[i + 2] <= '7' && rest[i + 3] >= '0' && rest[i + 3] <= '7') {
      // #012 gives 0 * 64 + 1 * 8 + 2 = 10, a newline. The first digit stops at 3 because #377 is
      // 255, the largest byte; #400 stays as text.
      out.message.push_back(
          static_cast<char>((rest[i + 1] - '0') * 64 + (rest[i + 2] - '0') * 8 + (rest[i + 3] - '0')));
      i += 3;
    } else {
      out.message.push_back(rest[i]);
    }
  }
  return out;
}

}  // namespace asl
}  // namespace platform
