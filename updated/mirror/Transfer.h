#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/Authentication.h"
#include "platform/value/Value.h"

// One file from an HTTP server or a mounted file server into a local file:
// authentication, proxies, redirections, progress, abort and an optional
// keyed check of the bytes. Worker thread only.
namespace refresh::mirror {

struct TransferOutcome {
  bool failed = false;
  bool aborted = false;   // a progress report was answered "stop"
  int downloadCause = 0;  // for an HTTP server (state 6)
  int copyCause = 0;      // for a file server (state 7)
};

// Told each block's byte count, and 0 before each write and before a
// request is sent again; true stops the transfer.
using TransferProgress = std::function<bool(std::uint64_t bytes)>;

struct TransferRequest {
  bool http = false;
  std::string url;           // HTTP: the source
  std::string sourceRoot;    // file road: the folder the source must lie below
  std::string sourcePath;    // file road: the source, relative to sourceRoot
  std::string user;
  std::string password;
  const platform::Dictionary* proxy = nullptr;  // HTTP: the proxy dictionary
  std::string destination;
  bool keepTimesOff = true;  // false: the copy gets the source's times
  std::uint32_t expectedChecksum = 0;  // both 0: no check
  std::uint32_t expectedSize = 0;
};

// The transfers of one process: keeps the server's and the proxy's
// authentication from one transfer to the next.
class Transport {
 public:
  // The daemon's bundle version for the User-Agent (empty: none given).
  explicit Transport(std::string version = {}) : version_(std::move(version)) {}

  TransferOutcome get(const TransferRequest& request, const TransferProgress& progress);

  // "<UA a="Mac" u="user" v="version" />", each part only when known.
  std::string userAgent(const std::string& user) const;

 private:
  struct KeptAuthentication {
    platform::http::Authentication authentication;
    std::string origin;  // scheme, host and port it answers
    bool valid = false;
  };
  TransferOutcome getHttp(const TransferRequest& request, const TransferProgress& progress);
  TransferOutcome getFile(const TransferRequest& request, const TransferProgress& progress);

  std::string version_;
  KeptAuthentication server_;
  KeptAuthentication proxy_;
};

// Whether a host falls under one of the vendor's update domains.
bool isVendorHost(const std::string& host);

}  // namespace refresh::mirror
