/*
 * Answers HTTP requests on one connection at a time, for tests that need a server whose behaviour
 * a script controls. serve() reads requests in a loop, lets proxied() take those meant for a
 * forward proxy, and otherwise has decide() fill an Answer that answer() writes out. Scripted
 * numbers looked up by path make answer() stall, cut, pad, pace or never finish a reply. Each
 * handled request is reported as a "request " line with its JSON record, before the reply to the
 * client is written. A false result from answer() travels back to serve(), which then returns and
 * so gives up the stream.
 */
#include "testing/httpserver/Exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/codec/Base64.h"
#include "platform/codec/Digest.h"
#include "platform/codec/Hex.h"
#include "platform/codec/Url.h"
#include "platform/core/Mutex.h"
#include "platform/http/RequestParts.h"
#include "platform/json/Json.h"
#include "platform/system/Random.h"
#include "testing/httpserver/Output.h"
#include "testing/httpserver/Script.h"

namespace httpserver {
namespace {

// Goes into the challenge and into the hash that authorised() computes, so both must use this one
// value or Digest answers stop matching.
constexpr const char* kRealm = "quarix";

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 299:
      return "Unassigned";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The nonces this server handed out; a Digest answer must name one.
class Nonces {
 public:
  // Makes the random part before taking the lock, which guards just the set. Nothing removes a
  // nonce again, so a client may use one for several requests.
  std::string issue() {
    std::vector<std::uint8_t> bytes(16);
    platform::fillRandom(bytes);
    std::string nonce = platform::hexEncode(bytes);
    platform::MutexLock lock(mutex_);
    issued_.insert(nonce);
    return nonce;
  }
  bool known(const std::string& nonce) {
    platform::MutexLock lock(mutex_);
    return issued_.count(nonce) != 0;
  }

 private:
  platform::Mutex mutex_;
  std::set<std::string> issued_ QX_GUARDED_BY(mutex_);
};

// Built on first use and shared by all connections, so a nonce issued on one connection is known
// on another.
Nonces& nonces() {
  static Nonces instance;
  return instance;
}

// The parameters of a Digest answer: name=value or name="value", by commas.
std::map<std::string, std::string> digestParameters(const std::string& text) {
  std::map<std::string, std::string> parameters;
  std::size_t at = 0;
  // Each round skips separators, reads a name up to '=' and then its value. For nc=00000001,
  // qop="auth" the first value is unquoted and ends at the comma, which leaves `at` on that comma
  // for the next round to skip. Text with no further '=' ends the parse, and a repeated name keeps
  // its last value.
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) break;
    const std::string name = lower(text.substr(at, equals - at));
    at = equals + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      // readQuoted is handed `at` to carry on from; a comma inside the quotes must not split the
      // value, which is why the search for a comma is kept to the other branch.
      value = platform::http::readQuoted(text, at);
    } else {
      const std::size_t comma = text.find(',', at);
      value = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? text.size() : comma;
    }
    parameters[name] = value;
  }
  return parameters;
}

std::string md5(const std::string& text) { return platform::digestHex(platform::DigestAlgorithm::md5, text); }

// Whether the answer in `field` of the request satisfies the credentials.
bool authorised(const Request& request, const char* field, const Credentials& wanted) {
  const auto answer = request.header(field);
  if (!answer) return false;
  if (wanted.scheme == "basic") {
    if (lower(answer->substr(0, 6)) != "basic ") return false;
    const auto decoded = platform::base64Decode(answer->substr(6));
    // Compares the whole decoded text with user:password, so a password that holds a colon needs
    // no splitting.
    return decoded && std::string(decoded->begin(), decoded->end()) == wanted.user + ":" + wanted.password;
  }
  if (lower(answer->substr(0, 7)) != "digest ") return false;
  auto p = digestParameters(answer->substr(7));
  // operator[] yields an empty string for a parameter the client left out, so a missing one fails
  // its comparison instead of needing a check of its own. The uri must equal the full target,
  // query included, because the hash below covers it.
  if (p["username"] != wanted.user || p["realm"] != kRealm || !nonces().known(p["nonce"]) ||
      p["uri"] != request.target)
    return false;
  const std::string ha1 = md5(wanted.user + ":" + kRealm + ":" + wanted.password);
  const std::string ha2 = md5(request.method + ":" + p["uri"]);
  // Digest has two forms: without qop the response covers just the nonce, with qop it also covers
  // the client's counter (nc) and its own nonce (cnonce). The counter is hashed but not compared
  // with earlier ones.
  const std::string expected =
      p["qop"].empty()
          ? md5(ha1 + ":" + p["nonce"] + ":" + ha2)
          : md5(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
  return p["response"] == expected;
}

// A digest challenge registers a fresh nonce each time it is built, so call this just when the
// challenge will be sent.
std::string challenge(const std::string& scheme) {
  if (scheme == "digest")
    return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
           nonces().issue() + "\", opaque=\"quarix-opaque\"";
  return std::string("Basic realm=\"") + kRealm + "\"";
}

// What a request is answered with.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Owned by the Answer once set: the destructor closes it. Copying is deleted because two owners
  // would close the same descriptor twice; functions therefore fill an Answer by reference.
  int file = -1;  // a file to send instead of the body
  long long fileSize = 0;

  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    if (file >= 0) ::close(file);
  }
  long long size() const { return file >= 0 ? fileSize : static_cast<long long>(body.size()); }
};

// A path of the served folder: escapes undone, no ".." level, regular files only.
void serveFile(const std::string& path, Answer& answer) {
  const std::string name = platform::unescapeUrl(path);
  // Checked after unescaping, so "%2e%2e" counts as "..". The added slashes let one search find a
  // ".." level at either end: "/a/.." becomes "//a/../", while "/a..b" does not match. A NUL is
  // refused because c_str() would end the path there and open another name.
  const bool climbs =
      name.find('\0') != std::string::npos || ("/" + name + "/").find("/../") != std::string::npos;
  const int fd = climbs ? -1 : ::open((config().root + name).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat facts {};
  // fstat looks at the descriptor already open, so the type and size belong to the very file that
  // will be sent. A folder opens successfully with O_RDONLY and is turned into a 404 here.
  if (fd < 0 || ::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    if (fd >= 0) ::close(fd);
    answer.status = 404;
    answer.body = "not found";
    return;
  }
  answer.file = fd;
  answer.fileSize = facts.st_size;
}

// The first match wins: credentials, then redirect, then route, then the served folder. A
// protected path thus shows its redirect or route only after a valid answer. When nothing matches,
// the Answer keeps its defaults, status 200 and an empty body.
void decide(const Request& request, const std::string& path, Answer& answer) {
  if (const auto wanted = script().auth(path); wanted && !authorised(request, "Authorization", *wanted)) {
    answer.status = 401;
    answer.headers.emplace_back("WWW-Authenticate", challenge(wanted->scheme));
    return;
  }
  if (const auto redirect = script().redirect(path)) {
    answer.status = redirect->status;
    answer.headers.emplace_back("Location", redirect->location);
    return;
  }
  if (const auto route = script().route(path)) {
    answer.status = route->status;
    answer.body = route->body;
    // A scripted 401 or 407 asks for ever, with a challenge no answer meets.
    if (route->status == 401) answer.headers.emplace_back("WWW-Authenticate", challenge("basic"));
    if (route->status == 407) answer.headers.emplace_back("Proxy-Authenticate", challenge("basic"));
    return;
  }
  if (!config().root.empty()) serveFile(path, answer);
}

// Builds the JSON that HttpServerProcess::nextRequest() reads back, so the field names must agree
// on both sides. Headers are an array of pairs, which keeps their order and duplicates, and the
// body is base64 because it may hold bytes that JSON text cannot.
std::string record(const Request& request, int status, const ConnectionInfo& info, long long bytes) {
  platform::Array headers;
  for (const auto& [name, value] : request.headers) headers.push_back(platform::Array{name, value});
  platform::Dictionary line{
      {"method", request.method},
      {"target", request.target},
      {"version", request.version},
      {"headers", headers},
      {"body", platform::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(request.body.data()),
                                                request.body.size()))},
      {"status", status},
      {"address", info.address},
      {"connection", static_cast<std::int64_t>(info.id)},
      {"bytes", static_cast<std::int64_t>(bytes)}};
  return platform::json::toJsonText(platform::Value(line));
}

// Waits the stall of that kind for the path, or until a command ends it
// (its number set to 0), also one in progress.
void waitStall(const char* kind, const std::string& path) {
  const double seconds = script().number(kind, path);
  if (seconds <= 0) return;
  // The deadline is fixed at the start. The loop asks the script again about every 20 ms, so
  // setting the number to 0 ends the wait early, but raising it does not prolong it.
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < until && script().number(kind, path) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The body of a file answer, read whole (for the paced and endless answers).
std::string fileBody(const Answer& reply) {
  std::string body(static_cast<std::size_t>(reply.fileSize), '\0');
  std::size_t done = 0;
  while (done < body.size()) {
    // Reads at an explicit offset and leaves the file position alone. An error or an early end of
    // file stops the loop, and the body is then trimmed to what was read.
    const ssize_t n = ::pread(reply.file, body.data() + done, body.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  body.resize(done);
  return body;
}

// Writes the body at `rate` bytes a second (0: at once), and when `endless`
// goes on after it with filler until the client goes away.
bool writePaced(Stream& stream, const std::string& body, double rate, bool endless) {
  // Aims at ten pieces a second: a rate of 1000 gives 100 bytes every 0.1 s. A rate of 5 would
  // give half a byte, so the piece is raised to 1 and the pause becomes 0.2 s.
  const std::size_t piece = rate > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(rate / 10)) : 65536;
  const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(rate > 0 ? static_cast<double>(piece) / rate : 0));
  const std::string filler(piece, 'x');
  auto next = std::chrono::steady_clock::now();
  // Body pieces come first, the last one possibly shorter; after them an endless answer repeats
  // the filler, and only a failed write leaves the loop.
  for (std::size_t at = 0; at < body.size() || endless;) {
    const bool ofBody = at < body.size();
    const std::string part = ofBody ? body.substr(at, piece) : filler;
    if (!stream.write(part)) return false;
    if (ofBody) at += part.size();
    if (rate > 0) {
      // Advances the planned time, not the current one, so time spent in write() does not lower
      // the overall rate.
      next += pause;
      std::this_thread::sleep_until(next);
    }
  }
  return true;
}

// Writes the answer; false when the connection must close afterwards.
bool answer(Stream& stream, const Request& request, const std::string& path, const Answer& reply,
            const ConnectionInfo& info) {
  const auto connection = request.header("Connection");
  bool close = request.version == "HTTP/1.0" || (connection && lower(*connection) == "close");
  const long long cut = static_cast<long long>(script().number("cut", path));
  const long long extra = static_cast<long long>(script().number("extra-length", path));
  const double trickle = script().number("trickle", path);
  const bool endless = script().number("endless", path) > 0;
  const bool headOnly = request.method == "HEAD";
  // Cutting changes what is sent but not the announced length: a 10-byte body with a cut of 4
  // sends 4 bytes under "Content-Length: 10". HEAD sends none, yet its head still states the full
  // length.
  const long long sent = headOnly ? 0 : (cut > 0 ? std::min(cut, reply.size()) : reply.size());
  // Reported before any stall or write, so a test can see the request while its answer is still
  // held back. The byte count is therefore what is planned, without the filler of an endless
  // answer.
  say("request " + record(request, reply.status, info, sent));
  waitStall("stall", path);

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  head +=
      "Content-Type: " + std::string(reply.file >= 0 ? "application/octet-stream" : "text/plain") + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // Filler headers of about that many bytes, for clients that must bound a head.
  const auto padding = static_cast<std::size_t>(script().number("pad-head", path));
  // Whole lines are added until the total reaches the padding, so it may overshoot by less than
  // one line. The first lines are 1014 bytes each: a padding of 3000 takes three, 3042 bytes.
  for (std::size_t written = 0, n = 0; written < padding; ++n) {
    const std::string line = "X-Filler-" + std::to_string(n) + ": " + std::string(1000, 'f') + "\r\n";
    head += line;
    written += line.size();
  }
  // An endless body has no length: it ends, if ever, with the connection.
  if (endless) close = true;
  // With `extra` the stated length exceeds the body: 10 bytes and an extra of 5 announce 15, and
  // the client waits for the rest until the connection closes.
  if (!endless) head += "Content-Length: " + std::to_string(reply.size() + extra) + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  const double bodyStall = script().number("stall-body", path);
  // A body in memory goes out with its head, in one write.
  const bool paced = trickle > 0 || endless;
  // A body stall needs the head to go out alone first, so that the client has it while it waits
  // for the body.
  const bool together = !headOnly && reply.file < 0 && bodyStall <= 0 && !paced;
  if (together) head += reply.body.substr(0, static_cast<std::size_t>(sent));
  if (!stream.write(head)) return false;
  if (headOnly) return !close;
  waitStall("stall-body", path);
  if (paced) {
    const std::string body = reply.file >= 0 ? fileBody(reply) : reply.body;
    return writePaced(stream, body.substr(0, static_cast<std::size_t>(sent)), trickle, endless) && !close &&
           cut <= 0 && extra <= 0;
  }
  const bool written =
      together || (reply.file >= 0 ? stream.writeFile(reply.file, 0, sent)
                                   : stream.write(reply.body.substr(0, static_cast<std::size_t>(sent))));
  // A cut body, or one shorter than its length says, ends the connection.
  return written && !close && cut <= 0 && extra <= 0;
}

// The text of a header named in the list, for the proxy's forward copy.
bool hopByHop(const std::string& name) {
  // These fields concern the client's link to the proxy. Dropping "Connection" also leaves room
  // for the "Connection: close" that proxied() adds.
  const std::string key = lower(name);
  return key == "proxy-authorization" || key == "proxy-connection" || key == "connection" ||
         key == "keep-alive";
}

// Relays bytes both ways until either side closes or fails, and closes neither descriptor itself.
// `first` goes to the server ahead of anything read here, which keeps the client's bytes in order.
void pump(int client, int server, std::string first) {
  if (!first.empty() && ::send(server, first.data(), first.size(), MSG_NOSIGNAL) < 0) return;
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buffer[65536];
  for (;;) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are also passed on to recv, whose result of 0 or less then ends the
      // relay; ignoring them would make poll return at once, over and over.
      if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || ::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

// "host:port" of a CONNECT, or the authority of "http://host:port/path".
bool splitAuthority(const std::string& authority, std::string& host, int& port, int defaultPort) {
  const auto colon = authority.rfind(':');
  // Without a colon this takes the whole text and the default port applies. A port that is not a
  // number becomes 0 through atoi and is refused below.
  host = authority.substr(0, colon);
  port = colon == std::string::npos ? defaultPort : std::atoi(authority.c_str() + colon + 1);
  return !host.empty() && port > 0;
}

// Forward-proxy mode: true when the request was the proxy's to handle.
bool proxied(Stream& stream, RequestReader& reader, const Request& request, const ConnectionInfo& info,
             bool& keepOpen) {
  const bool tunnel = request.method == "CONNECT";
  if (!tunnel && request.target.rfind("http://", 0) != 0) return false;
  // Set ahead of the outcomes below: a tunnel uses up the connection and a forwarded reply ends
  // with it. Only the 407 and 502 answers, written by answer(), may keep it open.
  keepOpen = false;
  if (const auto wanted = script().proxyAuth();
      wanted && !authorised(request, "Proxy-Authorization", *wanted)) {
    Answer refusal;
    refusal.status = 407;
    refusal.headers.emplace_back("Proxy-Authenticate", challenge(wanted->scheme));
    keepOpen = answer(stream, request, request.target, refusal, info);
    return true;
  }
  std::string host, path = "/";
  int port = 0;
  bool known = false;
  if (tunnel) {
    known = splitAuthority(request.target, host, port, 443);
  } else {
    const std::string rest = request.target.substr(7);
    const auto slash = rest.find('/');
    if (slash != std::string::npos) path = rest.substr(slash);
    known = splitAuthority(rest.substr(0, slash), host, port, 80);
  }
  const int upstream = known ? connectLoopback(host, port) : -1;
  if (upstream < 0) {
    Answer failure;
    failure.status = 502;
    failure.body = "no such loopback server";
    keepOpen = answer(stream, request, request.target, failure, info);
    return true;
  }
  if (tunnel) {
    say("request " + record(request, 200, info, 0));
    if (stream.write("HTTP/1.1 200 Connection established\r\n\r\n"))
      pump(stream.descriptor(), upstream, reader.takePending());
    ::close(upstream);
    return true;
  }
  std::string forward = request.method + " " + path + " " + request.version + "\r\n";
  for (const auto& [name, value] : request.headers)
    if (!hopByHop(name)) forward += name + ": " + value + "\r\n";
  // Asking the upstream server to close is what ends the receive loop below, which reads until the
  // connection ends and does not look at Content-Length.
  forward += "Connection: close\r\n\r\n" + request.body;
  std::string reply;
  if (::send(upstream, forward.data(), forward.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(forward.size())) {
    char buffer[65536];
    for (ssize_t n; (n = ::recv(upstream, buffer, sizeof buffer, 0)) > 0;)
      reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(upstream);
  const auto space = reply.find(' ');
  // Takes the number after the first space, 404 in "HTTP/1.1 404 Not Found". An empty reply has no
  // space and is recorded as 502.
  const int status = space == std::string::npos ? 502 : std::atoi(reply.c_str() + space + 1);
  const auto headEnd = reply.find("\r\n\r\n");
  // The count leaves out the head and the 4 bytes of the blank line that ends it. The reply itself
  // is passed on unchanged.
  say("request " +
      record(request, status, info,
             headEnd == std::string::npos ? 0 : static_cast<long long>(reply.size() - headEnd - 4)));
  stream.write(reply);
  return true;
}

}  // namespace

Config& config() {
  static Config instance;
  return instance;
}

void serve(std::unique_ptr<Stream> stream, const ConnectionInfo& info) {
  RequestReader reader(*stream);
  while (auto request = reader.next()) {
    bool keepOpen = true;
    if (config().proxy && proxied(*stream, reader, *request, info, keepOpen)) {
      if (!keepOpen) return;
      continue;
    }
    // Script entries and files are looked up without the query, while the record and the Digest
    // check keep the full target. With no '?' the whole target is the path.
    const std::string path = request->target.substr(0, request->target.find('?'));
    Answer reply;
    decide(*request, path, reply);
    if (!answer(*stream, *request, path, reply, info)) return;
  }
}

}  // namespace httpserver
