/*
 * Decides whether a removal password passes, from the switch and digest kept in the common
 * preferences. The file is read through one checked descriptor, decoded into settings, and handed
 * with the password to tamperGate, which digests the password and compares. Reading and deciding
 * are separate, so a caller can supply its own settings and its own rule for blank passwords.
 */
#include "installer/common/QMETamperProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/extensions/CollectionExtensions.h"
#include "platform/codec/Digest.h"
#include "platform/codec/Hex.h"
#include "platform/codec/Secret.h"
#include "platform/codec/UniqueFd.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"

namespace installer {

namespace {

// Far more than any preferences file holds.
constexpr off_t kMaximumFileSize = 16 * 1024 * 1024;

// Empty text counts as blank, because all_of is true for an empty range. The range from tab to
// carriage return also covers line feed, vertical tab and form feed.
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::optional<std::string> readOwnedFile(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from waiting on a pipe with no writer.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaximumFileSize) return std::nullopt;
  if (st.st_uid != platform::systemRootOwner()) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is applied again to what was read.
    if (bytes.size() > static_cast<size_t>(kMaximumFileSize)) return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<TamperSettings> readTamperSettings() {
  return readTamperSettings(platform::systemPath(kCommonPreferencesPlace));
}

std::optional<TamperSettings> readTamperSettings(const std::string& path) {
  auto bytes = readOwnedFile(path);
  if (!bytes) return std::nullopt;
  auto plist = platform::plist::decode(*bytes);
  // The raw bytes hold the stored digest, so they are overwritten as soon as decoding is done,
  // even when it failed.
  platform::wipeBytes(bytes->data(), bytes->size());
  if (!plist || !plist->isDictionary()) return std::nullopt;
  const platform::Dictionary& dictionary = *plist->asDictionary();
  TamperSettings settings;
  settings.enabled = foundation::NSDictionaryExtensions::boolValueForKey(dictionary, kTamperProtectionEnabledKey);
  if (const platform::Value* hash = dictionary.find(kTamperProtectionHashKey); hash && hash->isString())
    settings.hash = *hash->asString();
  return settings;
}

std::string tamperDigest(std::string_view password) {
  std::u16string units = platform::utf8ToUtf16(password);
  platform::SecretText bytes;
  for (char16_t unit : units) {
    // The low byte goes first: U+20AC becomes AC 20. A character outside the basic plane is two
    // units and so four bytes.
    const char pair[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    bytes.append(std::string_view(pair, 2));
  }
  platform::wipeBytes(units.data(), units.size() * sizeof(char16_t));
  return platform::hexEncode(platform::digest(platform::DigestAlgorithm::sha1, bytes.view()),
                             platform::HexCase::upper);
}

bool tamperGate(const std::optional<TamperSettings>& settings, const std::optional<std::string_view>& password,
                BlankPassword blank) {
  if (!settings || !settings->enabled) return true;
  if (!settings->hash || isBlank(*settings->hash)) return false;
  if (!password) return false;
  if (blank == BlankPassword::refuse && isBlank(*password)) return false;
  // The computed digest is upper-case, so the same digest stored in lower case does not match.
  return platform::constantTimeEqual(tamperDigest(*password), *settings->hash);
}

bool QMETamperProtection::checkTamperPassword(const std::optional<std::string_view>& password) {
  return tamperGate(readTamperSettings(), password, BlankPassword::refuse);
}

}  // namespace installer
