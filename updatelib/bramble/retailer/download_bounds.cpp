/*
 * Reads the download limits from the install settings, words the errors for breaking them, and
 * parses file sizes declared in documents. The two kinds of number are treated differently: a bad
 * setting quietly gives its default, while a bad declared size throws.
 */
#include "updatelib/bramble/retailer/download_bounds.h"

#include <charconv>

#include "platform/settings/InstallSettings.h"

namespace bramble {
namespace {

std::uint64_t whole_setting(const char* key, std::uint64_t fallback) {
  const auto text = platform::installSetting(kDownloadBoundsGroup, key);
  if (!text) return fallback;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The end check refuses trailing characters, so "60s" gives the fallback instead of 60.
  if (error != std::errc() || end != text->data() + text->size() || value == 0) return fallback;
  return value;
}

// A value that is too large gives the fallback; it is not cut down to the limit.
long long_setting(const char* key, long fallback) {
  const std::uint64_t value = whole_setting(key, static_cast<std::uint64_t>(fallback));
  // libcurl takes these as long; a year of seconds is more than any bound needs.
  return value > 366ull * 24 * 3600 * 1024 ? fallback : static_cast<long>(value);
}

}  // namespace

// Each setting falls back on its own, so one bad value leaves the other three in force. The
// document default, 16u << 20, is 16777216 bytes.
download_bounds download_bounds::current() {
  return {whole_setting("MaxDocumentBytes", 16u << 20), long_setting("MinTransferRate", 1024),
          long_setting("MinTransferRateWindow", 60), long_setting("MaxTransferSeconds", 3600)};
}

// The number comes from this struct, not from the settings, which may have changed since it was
// read.
std::string download_bounds::document_bound_text() const {
  return "document larger than " + std::to_string(max_document_bytes) + " bytes (update/MaxDocumentBytes)";
}

std::string download_bounds::rate_bound_text() const {
  return "transfer slower than " + std::to_string(min_transfer_rate) + " bytes per second over " +
         std::to_string(min_transfer_rate_window) + " s (update/MinTransferRate)";
}

std::string download_bounds::duration_bound_text() const {
  return "transfer longer than " + std::to_string(max_transfer_seconds) + " s (update/MaxTransferSeconds)";
}

std::uint64_t parse_declared_size(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  const auto result = digits ? std::from_chars(text.data(), end, value) : std::from_chars_result{};
  // Empty text, "-1" and "1e3" fail the digit test, and numbers beyond 64 bits fail in from_chars.
  // The last test still accepts 9007199254740992, which is 2^53, and refuses the next number.
  if (!digits || result.ec != std::errc() || result.ptr != end || value > kMaxDeclaredSize)
    throw detailed_exception("Declared size out of range.", detailed_exception::details_type{{"Size", text}});
  return value;
}

bound_exception::bound_exception(const std::string& bound, const std::wstring& file)
    : detailed_exception("Download bound exceeded: " + bound + ".", wdetails_type{{"File", file}}) {}

}  // namespace bramble
