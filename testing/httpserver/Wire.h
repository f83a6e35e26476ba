#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The bytes of one connection: plain or TLS, and the requests read off it.
namespace httpserver {

class Stream {
 public:
  virtual ~Stream() = default;
  virtual long read(char* buffer, std::size_t size) = 0;  // 0 at the end, < 0 on an error
  virtual bool write(const std::string& data) = 0;
  // Sends `length` bytes of the open file from `offset`.
  virtual bool writeFile(int fd, long long offset, long long length);
  // Waits up to `milliseconds` for bytes to read (true) or the end.
  virtual bool waitReadable(int milliseconds) = 0;
  virtual int descriptor() const = 0;
};

class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ~PlainStream() override;
  long read(char* buffer, std::size_t size) override;
  bool write(const std::string& data) override;
  bool writeFile(int fd, long long offset, long long length) override;
  bool waitReadable(int milliseconds) override;
  int descriptor() const override { return fd_; }

 private:
  int fd_;
};

class TlsStream : public Stream {
 public:
  TlsStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~TlsStream() override;
  long read(char* buffer, std::size_t size) override;
  bool write(const std::string& data) override;
  bool waitReadable(int milliseconds) override;
  int descriptor() const override { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
};

std::string lower(std::string text);

struct Request {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// Reads requests off one connection; keeps bytes read past the end of the
// last one.
class RequestReader {
 public:
  explicit RequestReader(Stream& stream) : stream_(stream) {}
  std::optional<Request> next();
  // Bytes read past the last request (a tunnel's first bytes).
  std::string takePending() { return std::exchange(pending_, {}); }

 private:
  bool fill();
  bool readExactly(std::size_t size, std::string& out);
  bool readLine(std::string& line);
  bool readChunked(std::string& body);

  Stream& stream_;
  std::string pending_;
};

// A connection to a loopback address (127.0.0.0/8, or a name under
// "localhost"); -1 for any other.
int connectLoopback(const std::string& name, int port);

}  // namespace httpserver
