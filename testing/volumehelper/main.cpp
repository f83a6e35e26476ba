// The stand-in of the mount helpers VolumeAttach and VolumeDetach (one
// program, built twice): speaks the socket-pair exchange on standard input
// and output as its script says. See VolumeHelperScript.h.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/core/SystemPath.h"
#include "testing/volumehelper/VolumeHelperScript.h"

// Answers one request from standard input and exits, choosing its answers from a script of key and
// value lines. main loads the script into a map and hands it to attach or detach, whichever the
// build selects. Both read the whole request, log it with the environment, and only then answer,
// so the log entry exists even when the answer is withheld or cut short. Numbers travel as raw
// bytes in the machine's own order, texts as a 32-bit length and their bytes.
extern char** environ;

namespace {

std::map<std::string, std::string> script() {
  std::map<std::string, std::string> values;
  std::ifstream in(platform::systemPath(volumehelper::kScriptPath));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, value;
    words >> key;
    // A line with a key alone, such as "attach-silent", leaves value empty and the key still
    // counts as set. A repeated key keeps its last value, and a missing script gives an empty map.
    std::getline(words >> std::ws, value);
    if (!key.empty()) values[key] = value;
  }
  return values;
}

bool readAll(void* into, std::size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::read(STDIN_FILENO, at, size);
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::write(STDOUT_FILENO, at, size);
    if (sent <= 0) return false;
    at += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool readText(std::string& text) {
  std::int32_t length = 0;
  if (!readAll(&length, sizeof length) || length < 0 || length > 4096) return false;
  text.assign(static_cast<std::size_t>(length), '\0');
  return readAll(text.data(), text.size());
}

void writeText(const std::string& text) {
  const auto length = static_cast<std::int32_t>(text.size());
  writeAll(&length, sizeof length);
  writeAll(text.data(), text.size());
}

std::string environment() {
  std::string words;
  for (char** at = environ; *at != nullptr; ++at) words += (words.empty() ? "" : ",") + std::string(*at);
  return words;
}

void log(const std::string& line) {
  std::ofstream(platform::systemPath(volumehelper::kLogPath), std::ios::app) << line << "\n";
}

int number(const std::map<std::string, std::string>& values, const std::string& key, int fallback) {
  const auto found = values.find(key);
  // Only an absent key gives the fallback; a key without a value gives 0 through atoi.
  return found == values.end() ? fallback : std::atoi(found->second.c_str());
}

[[maybe_unused]] int attach(const std::map<std::string, std::string>& values) {
  std::string location, user, password;
  if (!readText(location) || !readText(user) || !readText(password)) return 1;
  log("attach " + location + "|" + user + "|" + password + "|" + environment());
  if (values.count("attach-silent") != 0) {
    // pause returns after a handled signal, hence the loop.
    for (;;) ::pause();
  }
  const std::int32_t result = number(values, "attach-result", 0);
  if (values.count("attach-short") != 0) {
    // Sends two of the result's four bytes and exits, so the reader meets the end of the stream
    // inside the number.
    writeAll(&result, 2);
    return 0;
  }
  writeAll(&result, sizeof result);
  if (result != 0) return 0;
  const auto token = static_cast<std::uint16_t>(number(values, "token", 7));
  writeAll(&token, sizeof token);
  const auto path = [&](const char* key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : platform::systemPath(found->second);
  };
  writeText(path("mount-point"));
  // A folder-length of 5000 writes "/" and 4999 letters, 5000 characters in all. The number must
  // be at least 1, because the count of letters is one less.
  if (values.count("folder-length") != 0)
    writeText(std::string("/") + std::string(static_cast<std::size_t>(number(values, "folder-length", 1) - 1), 'f'));
  else
    writeText(path("folder"));
  return 0;
}

[[maybe_unused]] int detach(const std::map<std::string, std::string>& values) {
  std::string mountPoint;
  std::uint16_t token = 0;
  if (!readText(mountPoint) || !readAll(&token, sizeof token)) return 1;
  log("detach " + mountPoint + "|" + std::to_string(token) + "|" + environment());
  const std::int32_t result = number(values, "detach-result", 0);
  writeAll(&result, sizeof result);
  return 0;
}

}  // namespace

int main() {
  const auto values = script();
#ifdef QUARIX_VOLUME_DETACH
  return detach(values);
#else
  return attach(values);
#endif
}
