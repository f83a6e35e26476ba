/*
 * Turns a 401 or 407 response into an Authentication object, and that object plus a user and
 * password into the request header that answers it. fromResponse parses the matching header fields
 * into challenges, drops those that cannot be answered and keeps the parameters of one.
 * applyCredentials later builds a Basic value directly or goes through digestAnswer. The filter
 * and the answer use the same lookup, algorithm and qop helpers, so a change to one of these
 * helpers affects both steps. The object holds no credentials and is not changed by answering.
 */
#include "platform/http/Authentication.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "platform/codec/Base64.h"
#include "platform/codec/Digest.h"
#include "platform/codec/Hex.h"
#include "platform/http/RequestParts.h"
#include "platform/system/Random.h"

namespace platform::http {
namespace {

// One scheme with its parameters in the order received, repeats included. The scheme keeps the
// server's spelling, so it is lowered before each comparison; parameter names are lowered when
// stored.
struct Challenge {
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> parameters;
};

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isTokenCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads the challenges of one header value: "Scheme a=b, c="d", Other ...".
// A token after a comma that is not followed by "=" begins the next
// challenge; token68 values (Basic never needs one) are skipped.
std::vector<Challenge> parseChallenges(std::string_view text) {
  // For `Digest realm="a", nonce="b", Basic realm="c"`, Digest is not followed by "=" and opens a
  // challenge, realm and nonce are added to it, then Basic opens the second.
  std::vector<Challenge> challenges;
  std::size_t at = 0;
  const auto skipSpace = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  const auto token = [&] {
    const std::size_t begin = at;
    while (at < text.size() && isTokenCharacter(text[at])) ++at;
    return std::string(text.substr(begin, at - begin));
  };
  while (at < text.size()) {
    skipSpace();
    if (at < text.size() && text[at] == ',') {
      ++at;
      continue;
    }
    std::string name = token();
    if (name.empty()) {
      // Stepping over it also guarantees progress: token() consumed nothing, so the loop would
      // otherwise never end.
      ++at;  // a character no grammar allows here
      continue;
    }
    skipSpace();
    // A "name=" before any scheme has no challenge to belong to. The name is then taken as a
    // scheme, which keeps back() below from being called on an empty vector.
    if (at < text.size() && text[at] == '=' && !challenges.empty()) {
      ++at;
      skipSpace();
      std::string value;
      if (at < text.size() && text[at] == '"') {
        value = readQuoted(text, at);
      } else {
        value = token();
        // The rest of a token68 ("abc==") or of a malformed value.
        while (at < text.size() && text[at] != ',') ++at;
      }
      challenges.back().parameters.emplace_back(lower(name), std::move(value));
      continue;
    }
    challenges.push_back(Challenge{std::move(name), {}});
  }
  return challenges;
}

std::optional<DigestAlgorithm> digestAlgorithm(const std::string& name, bool& session) {
  const std::string algorithm = lower(name);
  // "MD5-sess" gives base "md5" with session set. The size test keeps the subtraction from
  // wrapping on short names, and a bare "-sess" stays whole and is refused below.
  session = algorithm.size() > 5 && algorithm.compare(algorithm.size() - 5, 5, "-sess") == 0;
  const std::string base = session ? algorithm.substr(0, algorithm.size() - 5) : algorithm;
  // A challenge without an algorithm parameter arrives here as an empty name and means MD5.
  if (base.empty() || base == "md5") return DigestAlgorithm::md5;
  if (base == "sha-256") return DigestAlgorithm::sha256;
  return std::nullopt;
}

// The quality of protection to answer: "auth", or empty when the server
// offered none (RFC 2069 form); nothing when only others are offered.
std::optional<std::string> chosenQop(const std::string& offered, bool present) {
  // An absent qop gives an empty string, while a qop that is present but blank finds no "auth"
  // below and gives nothing.
  if (!present) return std::string();
  std::size_t at = 0;
  // For "auth-int, auth" the first pass reads up to the comma at 8, the second starts at 9 and
  // trims " auth" to a match. The last option sets at to size + 1, which ends the loop.
  while (at <= offered.size()) {
    const std::size_t comma = std::min(offered.find(',', at), offered.size());
    std::string option = offered.substr(at, comma - at);
    option.erase(0, option.find_first_not_of(" \t"));
    option.erase(option.find_last_not_of(" \t") + 1);
    if (lower(option) == "auth") return std::string("auth");
    at = comma + 1;
  }
  return std::nullopt;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash before them, so a"b is sent as "a\"b" and cannot end
    // the quoted string early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  fillRandom(random);
  return hexEncode(random);
}

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The first parameter of that name. A challenge that repeats one is judged
// and answered by the same occurrence, so a challenge taken as answerable
// is answerable.
const std::string* findParameter(const Parameters& parameters, const std::string& name) {
  for (const auto& [key, value] : parameters)
    if (key == name) return &value;
  return nullptr;
}

std::string parameterText(const Parameters& parameters, const std::string& name) {
  // Absent and empty look alike to the caller; code that must tell them apart uses findParameter.
  const std::string* value = findParameter(parameters, name);
  return value != nullptr ? *value : std::string();
}

std::optional<std::string> chosenQop(const Parameters& parameters) {
  const std::string* offered = findParameter(parameters, "qop");
  return chosenQop(offered != nullptr ? *offered : std::string(), offered != nullptr);
}

bool acceptable(const Challenge& challenge) {
  const std::string scheme = lower(challenge.scheme);
  if (scheme == "basic") return true;
  if (scheme != "digest") return false;
  // Required by digestAlgorithm but unused here; only whether the algorithm is known matters.
  bool session = false;
  const Parameters& parameters = challenge.parameters;
  return !parameterText(parameters, "nonce").empty() &&
         digestAlgorithm(parameterText(parameters, "algorithm"), session) && chosenQop(parameters);
}

}  // namespace

Authentication Authentication::fromResponse(const Response& response) {
  Authentication authentication;
  if (response.statusCode != 401 && response.statusCode != 407) return authentication;
  authentication.proxy_ = response.statusCode == 407;
  const char* field = authentication.proxy_ ? "Proxy-Authenticate" : "WWW-Authenticate";
  std::optional<Challenge> basic, digest;
  for (const auto& header : response.headers) {
    if (!sameHeaderName(header.name, field)) continue;
    for (auto& challenge : parseChallenges(header.value)) {
      if (!acceptable(challenge)) continue;
      // The first acceptable challenge of each scheme is kept, even across several header fields,
      // and Digest wins below whatever the order.
      auto& slot = lower(challenge.scheme) == "digest" ? digest : basic;
      if (!slot) slot = std::move(challenge);
    }
  }
  const std::optional<Challenge>& chosen = digest ? digest : basic;
  if (!chosen) return authentication;
  authentication.valid_ = true;
  authentication.scheme_ = digest ? "Digest" : "Basic";
  authentication.parameters_ = chosen->parameters;
  return authentication;
}

std::string Authentication::parameter(const std::string& name) const {
  return parameterText(parameters_, name);
}

std::string Authentication::digestAnswer(const Request& request, const std::string& user,
                                         const std::string& password) const {
  const auto target = httpTarget(request.url);
  if (!target) return {};
  // What the request line names: the path of the URL for the server; for a
  // proxy, the absolute URL, or the tunnel's end for https.
  std::string method = request.method, uri;
  if (proxy_ && target->scheme == "https") {
    method = "CONNECT";
    // A tunnel to example.com on port 443 gives "example.com:443"; a host containing colons is an
    // IPv6 address and needs brackets, as in "[::1]:443", to set the port apart.
    uri = target->host + ":" + std::to_string(target->port);
    if (target->host.find(':') != std::string::npos)
      uri = "[" + target->host + "]:" + std::to_string(target->port);
  } else if (proxy_) {
    uri = request.url;
  } else {
    uri = target->path;
  }
  bool session = false;
  const std::string algorithmName = parameter("algorithm");
  const std::optional<DigestAlgorithm> chosenAlgorithm = digestAlgorithm(algorithmName, session);
  const std::optional<std::string> chosen = chosenQop(parameters_);
  if (!chosenAlgorithm || !chosen) return {};
  const DigestAlgorithm algorithm = *chosenAlgorithm;
  const std::string qop = *chosen;
  const std::string realm = parameter("realm"), nonce = parameter("nonce");
  // Sixteen random bytes become 32 hex digits, drawn anew on each call, so two answers to the same
  // challenge differ when qop is "auth".
  const std::string cnonce = randomHex(16), count = "00000001";
  const auto h = [algorithm](const std::string& text) { return digestHex(algorithm, text); };

  std::string ha1 = h(user + ":" + realm + ":" + password);
  // The session form hashes the first result again with both nonces, so this must come before the
  // answer is computed.
  if (session) ha1 = h(ha1 + ":" + nonce + ":" + cnonce);
  // The method and uri hashed here must be those the server or proxy sees, and the same uri is
  // repeated in the header.
  const std::string ha2 = h(method + ":" + uri);
  const std::string answer = qop.empty()
                                 ? h(ha1 + ":" + nonce + ":" + ha2)
                                 : h(ha1 + ":" + nonce + ":" + count + ":" + cnonce + ":" + qop + ":" + ha2);

  std::string header = "Digest username=" + quoted(user) + ", realm=" + quoted(realm) +
                       ", nonce=" + quoted(nonce) + ", uri=" + quoted(uri) + ", response=" + quoted(answer);
  // The algorithm goes back in the server's own spelling, and is left out when the challenge named
  // none.
  if (!algorithmName.empty()) header += ", algorithm=" + algorithmName;
  if (!qop.empty()) header += ", qop=" + qop + ", nc=" + count + ", cnonce=" + quoted(cnonce);
  // The server's opaque value is returned unchanged apart from quoting.
  if (const std::string opaque = parameter("opaque"); !opaque.empty()) header += ", opaque=" + quoted(opaque);
  return header;
}

bool Authentication::applyCredentials(Request& request, const std::string& user,
                                      const std::string& password) const {
  if (!valid_ || !httpTarget(request.url)) return false;
  std::string value;
  if (scheme_ == "Basic") {
    // User "a" with password "b" gives the pair "a:b" and the header value "Basic YTpi".
    const std::string pair = user + ":" + password;
    value =
        "Basic " + base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
  } else {
    value = digestAnswer(request, user, password);
    // Leaving before the headers are touched keeps the request unchanged on failure.
    if (value.empty()) return false;
  }
  const char* field = proxy_ ? "Proxy-Authorization" : "Authorization";
  auto& headers = request.headers;
  // Old answers are removed first, so a retry carries just one field of this name.
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [field](const Header& header) { return sameHeaderName(header.name, field); }),
                headers.end());
  headers.push_back(Header{field, std::move(value)});
  return true;
}

}  // namespace platform::http
