#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace httpserver {

// A request as the stand-in received it.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  int status = 0;       // what the script answers
  std::string address;  // the local address it came to (127.0.0.1 or 127.0.0.2)
  long connection = 0;  // the server's number of the connection it came on
  long long bytes = 0;  // body bytes of the answer

  // The first header of that name, in any letter case.
  const std::string* header(const std::string& name) const;
};

// The loopback HTTP server stand-in (quarix_http_server) as a child process
// of a test; see its main.cpp for options and commands.
class HttpServerProcess : public testkit::StandInProcess {
 public:
  explicit HttpServerProcess(std::vector<std::string> arguments = {});

  // Options for TLS: writes the chain the server presents (its certificate
  // first) and its private key into `folder`.
  static std::vector<std::string> tlsOptions(const std::filesystem::path& folder, const std::string& chainPem,
                                             const std::string& keyPem);

  // The port it listens on (0 when it did not start).
  int port() const { return port_; }
  // Sends a script command and waits for its confirmation.
  bool command(const std::string& line);
  // The next request it reports, skipping other lines (kept in lines()).
  std::optional<ReceivedRequest> nextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The requests it reports before the first one for `target` (which is
  // read too): a test ends what it counts with a request for a marker.
  std::vector<ReceivedRequest> requestsBefore(const std::string& target);
  // Waits for the report of a failed TLS handshake.
  bool waitForTlsFailure();

 private:
  int port_ = 0;
};

}  // namespace httpserver
