// Loopback HTTP server stand-in: serves a folder (or answers 200 with no
// body) on 127.0.0.1 and 127.0.0.2 at one port, scripted per path, speaks TLS
// with a certificate the test made, can be a forward proxy, and reports each
// request it receives on standard output. The feedback store the product
// uploads to is one configuration of it.
//
//   quarix_http_server [--tls CHAIN_PEM KEY_PEM] [--port N] [--root DIR] [--proxy]
//                      [--COMMAND WORDS...]...
//
// Every command below can be given as an option ("--route /a 404 gone") or
// as a line on standard input, confirmed there by "ok" ("unknown LINE" when
// it is none). A PATTERN is a path ("/store/a.json") or a shell pattern of one
// ("/store/*", "/shop/*.dat"; "*" also matches "/"); the last matching rule
// of a kind counts. Paths are matched without
// their query, as the request wrote them (escapes kept).
//   route PATTERN STATUS [BODY]       answer so; a 401 or 407 carries a Basic
//                                     challenge (asked for ever)
//   auth PATTERN basic|digest USER PASSWORD   ask for these credentials (401);
//                                     "auth PATTERN none" lifts it
//   proxy-auth basic|digest USER PASSWORD     in proxy mode, ask (407) before
//                                     forwarding; "proxy-auth none" lifts it
//   redirect PATTERN STATUS LOCATION  answer STATUS with that Location
//   stall PATTERN SECONDS             wait before the head (0 ends it, also a
//                                     wait in progress)
//   stall-body PATTERN SECONDS        send the head, wait, then the body
//   cut PATTERN BYTES                 send only BYTES of the body, then close
//   extra-length PATTERN BYTES        say BYTES more than the body, then close
//   pad-head PATTERN BYTES            filler headers of about that size
//   trickle PATTERN RATE              send the body at RATE bytes a second
//                                     (fractions allowed)
//   endless PATTERN                   no length; after the body, filler for
//                                     ever (at the trickle's rate, if any)
//                                     until the client goes away
//   quit                              end (end of input does too)
// With --root, a path without a route is the file below DIR (escapes undone,
// ".." refused), else 404. In proxy mode (--proxy), absolute-form requests are
// forwarded to loopback servers (one request a connection) and CONNECT opens
// a tunnel to one. Connections are kept open between requests unless the
// client asks to close (HTTP/1.0 or "Connection: close").
//
// Standard output, one event a line: "listening PORT", then "ready"; for every
// request, once its body has arrived and before the answer,
//   request {"method": M, "target": T, "version": V, "headers": [[NAME, VALUE], ...],
//            "body": BASE64, "status": S, "address": LOCAL_ADDRESS,
//            "connection": N (the connection's number), "bytes": BODY_BYTES_SENT}
// (a forwarded request's line follows the upstream's answer) and
// "tls-failed REASON" for a handshake that failed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/httpserver/Exchange.h"
#include "testing/httpserver/Output.h"
#include "testing/httpserver/Script.h"

namespace httpserver {

Output& output() {
  static Output instance;
  return instance;
}

}  // namespace httpserver

namespace {

using namespace httpserver;

constexpr const char* kAddresses[] = {"127.0.0.1", "127.0.0.2"};

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string tlsError() {
  char text[256] = "handshake failed";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string localAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  char text[INET_ADDRSTRLEN] = "";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

void handle(int fd, SSL_CTX* tls, long id) {
  const ConnectionInfo info{localAddress(fd), id};
  if (tls == nullptr) {
    serve(std::make_unique<PlainStream>(fd), info);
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
  serve(std::make_unique<TlsStream>(fd, ssl), info);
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

int bindListener(const char* host, int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 256) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  return listener;
}

int boundPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Both addresses at one port: the first chooses it (unless given), the
// second must get the same one, else both try again.
std::vector<int> listenOnBoth(int port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int first = bindListener(kAddresses[0], port);
    if (first < 0) break;
    const int second = bindListener(kAddresses[1], boundPort(first));
    if (second >= 0) return {first, second};
    ::close(first);
    if (port != 0) break;
  }
  std::perror("quarix_http_server: listen");
  ::_exit(2);
}

std::atomic<long> connections{0};

void acceptLoop(int listener, SSL_CTX* tls) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors: wait, never end
      continue;
    }
    // Heads and bodies written apart must not wait for the client's ACK.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::thread(handle, fd, tls, ++connections).detach();
  }
}

bool isOption(const char* arg) { return std::strncmp(arg, "--", 2) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([] { output().run(); }).detach();
  SSL_CTX* tls = nullptr;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tls" && i + 2 < argc) {
      tls = makeTls(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--root" && i + 1 < argc) {
      config().root = argv[++i];
    } else if (arg == "--proxy") {
      config().proxy = true;
    } else {
      // A script command: its words run to the next option.
      std::vector<std::string> words{isOption(argv[i]) ? arg.substr(2) : arg};
      while (i + 1 < argc && !isOption(argv[i + 1])) words.push_back(argv[++i]);
      if (!isOption(arg.c_str()) || !script().apply(words)) {
        std::cerr << "quarix_http_server: unknown option " << arg << "\n";
        ::_exit(2);
      }
    }
  }

  const std::vector<int> listeners = listenOnBoth(port);
  say("listening " + std::to_string(boundPort(listeners[0])));
  for (int listener : listeners) std::thread(acceptLoop, listener, tls).detach();
  say("ready");

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    say(script().apply(splitWords(line)) ? "ok" : "unknown " + line);
  }
  // Connections may still be stalled or reading: end without waiting for them.
  ::_exit(0);
}
