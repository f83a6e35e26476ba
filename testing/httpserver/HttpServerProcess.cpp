#include "testing/httpserver/HttpServerProcess.h"

#include <strings.h>

#include <fstream>

#include "platform/codec/Base64.h"
#include "platform/json/Json.h"

namespace httpserver {

// The pointer leads into this request's own headers, so it lasts no longer than they do; null
// means no such header.
const std::string* ReceivedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
  return nullptr;
}

HttpServerProcess::HttpServerProcess(std::vector<std::string> arguments)
    : StandInProcess(QUARIX_HTTP_SERVER_PATH, std::move(arguments)) {
  // Ends at "ready" or when no more lines come, in which case the port may still be 0. "listening
  // 8080" yields 8080, the text after its first 10 characters.
  while (auto line = nextLine()) {
    if (line->rfind("listening ", 0) == 0) port_ = std::stoi(line->substr(10));
    if (*line == "ready") break;
  }
}

std::vector<std::string> HttpServerProcess::tlsOptions(const std::filesystem::path& folder,
                                                       const std::string& chainPem,
                                                       const std::string& keyPem) {
  const auto chain = folder / "server-chain.pem";
  const auto key = folder / "server-key.pem";
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // their paths are handed on.
  std::ofstream(chain) << chainPem;
  std::ofstream(key) << keyPem;
  return {"--tls", chain.string(), key.string()};
}

bool HttpServerProcess::command(const std::string& line) {
  send(line);
  return waitFor("ok");
}

std::optional<ReceivedRequest> HttpServerProcess::nextRequest(std::chrono::milliseconds timeout) {
  // The timeout holds for each line, not for the whole call, so skipped lines can make the wait
  // longer.
  while (auto line = nextLine(timeout)) {
    if (line->rfind("request ", 0) != 0) continue;
    const auto value = platform::json::fromJsonText(line->substr(8));
    const platform::Dictionary* fields = value ? value->asDictionary() : nullptr;
    // A request line that isn't a JSON dictionary gives the same empty result as a timeout. Single
    // fields that are missing keep an empty or zero value.
    if (fields == nullptr) return std::nullopt;
    ReceivedRequest request;
    const auto text = [&](const char* key) {
      const platform::Value* field = fields->find(key);
      return field && field->asString() ? *field->asString() : std::string();
    };
    request.method = text("method");
    request.target = text("target");
    request.version = text("version");
    if (const auto body = platform::base64Decode(text("body")))
      request.body.assign(body->begin(), body->end());
    if (const platform::Value* status = fields->find("status"))
      request.status = static_cast<int>(status->intValue());
    request.address = text("address");
    if (const platform::Value* connection = fields->find("connection"))
      request.connection = connection->intValue();
    if (const platform::Value* bytes = fields->find("bytes")) request.bytes = bytes->int64Value();
    if (const platform::Value* headers = fields->find("headers"); headers && headers->asArray())
      for (const platform::Value& pair : *headers->asArray())
        if (const platform::Array* items = pair.asArray(); items && items->size() == 2)
          request.headers.emplace_back((*items)[0].stringValue(), (*items)[1].stringValue());
    return request;
  }
  return std::nullopt;
}

std::vector<ReceivedRequest> HttpServerProcess::requestsBefore(const std::string& target) {
  std::vector<ReceivedRequest> before;
  // Also stops when nextRequest() gives nothing, so the result alone does not show whether the
  // marker arrived.
  while (auto request = nextRequest()) {
    if (request->target == target) break;
    before.push_back(std::move(*request));
  }
  return before;
}

bool HttpServerProcess::waitForTlsFailure() {
  while (auto line = nextLine())
    if (line->rfind("tls-failed", 0) == 0) return true;
  return false;
}

}  // namespace httpserver
