// Loopback HTTP server stand-in: answers every request with a scripted status
// (per path), can stall before answering, speaks TLS with a certificate the
// test made, and reports each request it receives on standard output. The
// feedback store the product uploads to is one configuration of it.
//
//   quarix_http_server [--tls CHAIN_PEM KEY_PEM] [--port N]
//                      [--route PATTERN STATUS [BODY]]... [--stall PATTERN SECONDS]...
//                      [--pad-head PATTERN BYTES]...
//
// A PATTERN is a path ("/store/a.json") or a prefix ending in "*" ("/store/*");
// the last matching rule counts. Paths without a route answer 200 with an
// empty body. Connections are kept open between requests unless the client
// asks to close (HTTP/1.0 or "Connection: close").
//
// Standard output, one event a line: "listening PORT", then "ready"; for every
// request, once its body has arrived and before the answer,
//   request {"method": M, "target": T, "version": V, "headers": [[NAME, VALUE], ...],
//            "body": BASE64, "status": S}
// and "tls-failed REASON" for a handshake that failed. Standard input, one
// command a line, each confirmed by "ok" (or "unknown LINE"): the option forms "route PATTERN
// STATUS [BODY]", "stall PATTERN SECONDS" (0 ends a stall, also one in progress) and
// "pad-head PATTERN BYTES" (filler headers of about that size in the answer), and "quit".
// End of input ends the server too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codec/Base64.h"
#include "platform/core/Mutex.h"
#include "platform/json/Json.h"

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// Lines go out through one writer thread, so a test that reads them late
// (a full pipe) never holds up a connection.
class Output {
 public:
  void say(std::string line) {
    platform::MutexLock lock(mutex_);
    lines_.push_back(std::move(line));
    ready_.notifyOne();
  }
  void run() {
    for (;;) {
      std::deque<std::string> lines;
      {
        platform::MutexLock lock(mutex_);
        while (lines_.empty()) ready_.wait(mutex_);
        lines.swap(lines_);
      }
      for (const auto& line : lines) std::cout << line << "\n";
      std::cout.flush();  // tests read line by line
    }
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar ready_;
  std::deque<std::string> lines_ QX_GUARDED_BY(mutex_);
};

Output output;

void say(const std::string& line) { output.say(line); }

struct Rule {
  std::string pattern;
  int status = 200;
  std::string body;
};

// A number per path: a stall's seconds, the bytes of filler headers.
struct NumberRule {
  std::string pattern;
  double value = 0;
};

bool matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return pattern == path;
}

// The script, changed by commands while connections read it.
class Script {
 public:
  void route(Rule rule) {
    platform::MutexLock lock(mutex_);
    routes_.push_back(std::move(rule));
  }
  void setNumber(const std::string& kind, NumberRule rule) {
    platform::MutexLock lock(mutex_);
    numbers_[kind].push_back(std::move(rule));
  }
  Rule answerFor(const std::string& path) {
    platform::MutexLock lock(mutex_);
    Rule answer{path, 200, {}};
    for (const auto& rule : routes_)
      if (matches(rule.pattern, path)) answer = rule;
    return answer;
  }
  // The last matching rule's value, 0 without one.
  double number(const std::string& kind, const std::string& path) {
    platform::MutexLock lock(mutex_);
    double value = 0;
    for (const auto& rule : numbers_[kind])
      if (matches(rule.pattern, path)) value = rule.value;
    return value;
  }

 private:
  platform::Mutex mutex_;
  std::vector<Rule> routes_ QX_GUARDED_BY(mutex_);
  std::map<std::string, std::vector<NumberRule>> numbers_ QX_GUARDED_BY(mutex_);
};

Script script;

// Reads one word per argument of a command or option; a route's body is the
// rest of the line.
bool applyCommand(const std::vector<std::string>& words) {
  if (words.size() >= 3 && words[0] == "route") {
    std::string body;
    for (std::size_t i = 3; i < words.size(); ++i) body += (i > 3 ? " " : "") + words[i];
    script.route(Rule{words[1], std::atoi(words[2].c_str()), body});
    return true;
  }
  if (words.size() == 3 && (words[0] == "stall" || words[0] == "pad-head")) {
    script.setNumber(words[0], NumberRule{words[1], std::atof(words[2].c_str())});
    return true;
  }
  return false;
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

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
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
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

// A connection's byte stream, plain or TLS.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual long read(char* buffer, std::size_t size) = 0;  // 0 at the end, < 0 on error
  virtual bool write(const std::string& data) = 0;
};

class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ~PlainStream() override { ::close(fd_); }
  long read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  bool write(const std::string& data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

class TlsStream : public Stream {
 public:
  TlsStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~TlsStream() override {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ::close(fd_);
  }
  long read(char* buffer, std::size_t size) override {
    const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n > 0) return n;
    return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool write(const std::string& data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Request {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (lower(key) == lower(name)) return value;
    return std::nullopt;
  }
};

// Reads requests off one connection; `pending` keeps bytes read past the
// end of the last one.
class RequestReader {
 public:
  explicit RequestReader(Stream& stream) : stream_(stream) {}

  std::optional<Request> next() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (pending_.size() > kMaxHead || !fill()) return std::nullopt;
    }
    Request request;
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
    if (auto encoding = request.header("Transfer-Encoding"); encoding && lower(*encoding) == "chunked") {
      if (!readChunked(request.body)) return std::nullopt;
    } else if (auto length = request.header("Content-Length")) {
      const std::size_t size = std::strtoull(length->c_str(), nullptr, 10);
      if (size > kMaxBody || !readExactly(size, request.body)) return std::nullopt;
    }
    return request;
  }

 private:
  static void trim(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  }

  bool fill() {
    char buffer[16384];
    const long n = stream_.read(buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  bool readExactly(std::size_t size, std::string& out) {
    while (pending_.size() < size)
      if (!fill()) return false;
    out += pending_.substr(0, size);
    pending_.erase(0, size);
    return true;
  }

  bool readLine(std::string& line) {
    std::size_t end;
    while ((end = pending_.find("\r\n")) == std::string::npos)
      if (pending_.size() > kMaxHead || !fill()) return false;
    line = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    return true;
  }

  bool readChunked(std::string& body) {
    for (;;) {
      std::string line;
      if (!readLine(line)) return false;
      const std::size_t size = std::strtoull(line.c_str(), nullptr, 16);
      if (size == 0) {
        do {
          if (!readLine(line)) return false;
        } while (!line.empty());  // trailers
        return true;
      }
      if (body.size() + size > kMaxBody || !readExactly(size, body) || !readLine(line)) return false;
    }
  }

  Stream& stream_;
  std::string pending_;
};

std::string record(const Request& request, int status) {
  platform::Array headers;
  for (const auto& [name, value] : request.headers) headers.push_back(platform::Array{name, value});
  platform::Dictionary line{
      {"method", request.method},
      {"target", request.target},
      {"version", request.version},
      {"headers", headers},
      {"body", platform::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(request.body.data()),
                                                request.body.size()))},
      {"status", status}};
  return platform::json::toJsonText(platform::Value(line));
}

void serve(std::unique_ptr<Stream> stream) {
  RequestReader reader(*stream);
  while (auto request = reader.next()) {
    const std::string path = request->target.substr(0, request->target.find('?'));
    const Rule answer = script.answerFor(path);
    say("request " + record(*request, answer.status));
    if (const double seconds = script.number("stall", path); seconds > 0) {
      // Until the time is up or a command ends the stall.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::duration<double>(seconds));
      while (std::chrono::steady_clock::now() < until && script.number("stall", path) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto connection = request->header("Connection");
    const bool close = request->version == "HTTP/1.0" || (connection && lower(*connection) == "close");
    std::string response =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
    response += "Content-Type: text/plain\r\n";
    // Filler headers of about that many bytes, for clients that must bound a head.
    const auto padding = static_cast<std::size_t>(script.number("pad-head", path));
    for (std::size_t written = 0, n = 0; written < padding; ++n) {
      const std::string line = "X-Filler-" + std::to_string(n) + ": " + std::string(1000, 'f') + "\r\n";
      response += line;
      written += line.size();
    }
    response += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (close) response += "Connection: close\r\n";
    response += "\r\n" + answer.body;
    if (!stream->write(response) || close) return;
  }
}

std::string tlsError() {
  char text[256] = "handshake failed";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

void handle(int fd, SSL_CTX* tls) {
  if (tls == nullptr) {
    serve(std::make_unique<PlainStream>(fd));
    return;
  }
  SSL* ssl = SSL_new(tls);
  if (ssl == nullptr) {
    ::close(fd);
    return;
  }
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    say("tls-failed " + tlsError());
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  serve(std::make_unique<TlsStream>(fd, ssl));
}

SSL_CTX* makeTls(const std::string& chain, const std::string& key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, chain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    std::cerr << "quarix_http_server: cannot use " << chain << " and " << key << ": " << tlsError() << "\n";
    ::_exit(2);
  }
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([] { output.run(); }).detach();
  SSL_CTX* tls = nullptr;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tls" && i + 2 < argc) {
      tls = makeTls(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--route" && i + 2 < argc) {
      std::vector<std::string> words{"route", argv[i + 1], argv[i + 2]};
      i += 2;
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) words.push_back(argv[++i]);
      applyCommand(words);
    } else if ((arg == "--stall" || arg == "--pad-head") && i + 2 < argc) {
      applyCommand({arg.substr(2), argv[i + 1], argv[i + 2]});
      i += 2;
    } else {
      std::cerr << "quarix_http_server: unknown option " << arg << "\n";
      ::_exit(2);
    }
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("quarix_http_server: listen");
    ::_exit(2);
  }
  say("listening " + std::to_string(ntohs(address.sin_port)));

  std::thread([listener, tls] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors: wait, never end
        continue;
      }
      std::thread(handle, fd, tls).detach();
    }
  }).detach();
  say("ready");

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    say(applyCommand(splitWords(line)) ? "ok" : "unknown " + line);
  }
  // Connections may still be stalled or reading: end without waiting for them.
  ::_exit(0);
}
