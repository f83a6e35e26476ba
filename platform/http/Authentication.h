#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/http/Request.h"

namespace platform::http {

// The platform's HTTP authentication object: the challenge of a 401 response
// (WWW-Authenticate) or a 407 response (Proxy-Authenticate), answered here
// for Basic and Digest, so that each answer costs exactly one request.
// Digest is preferred when both are offered; its MD5, MD5-sess and SHA-256
// algorithms with the "auth" quality of protection (or none) are answered.
class Authentication {
 public:
  // The challenge of the response; not valid for another status, for a
  // response without a challenge, or for schemes answered nowhere here.
  static Authentication fromResponse(const Response& response);

  bool isValid() const { return valid_; }
  // Answers a proxy (407) rather than the server.
  bool isProxy() const { return proxy_; }
  const std::string& scheme() const { return scheme_; }  // "Basic" or "Digest"
  std::string realm() const { return parameter("realm"); }

  // Sets the Authorization (or Proxy-Authorization) header of the request
  // to the answer for these credentials, replacing an earlier one. False
  // (and the request unchanged) for an invalid object or a request whose URL
  // cannot be read.
  bool applyCredentials(Request& request, const std::string& user, const std::string& password) const;

 private:
  std::string parameter(const std::string& name) const;
  std::string digestAnswer(const Request& request, const std::string& user,
                           const std::string& password) const;

  bool valid_ = false;
  bool proxy_ = false;
  std::string scheme_;
  std::vector<std::pair<std::string, std::string>> parameters_;  // names in lower case
};

}  // namespace platform::http
