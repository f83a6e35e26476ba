#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/value/Value.h"

namespace platform::plist {

enum class Format { Xml, Binary };

// Property-list bytes in either format (detected from the content), or
// nothing when they are not a property list. Integers come back as Integer
// (signed): the files carry no sign flag, so an unsigned value above
// INT64_MAX comes back negative; uint64Value() recovers it. Dates outside
// the years 1933-2069 are read to the whole second.
std::optional<Value> decode(std::span<const std::uint8_t> bytes, Format* detected = nullptr);
std::optional<Value> decode(std::string_view bytes, Format* detected = nullptr);

// The value as a property list in that format, or nothing when it holds
// something a property list cannot: null anywhere, text with a NUL
// character, a date beyond the years 1933-2069 (what the library can hold),
// or nesting deeper than 512 levels. Decoding refuses such nesting too. The
// XML form keeps whole seconds of dates only. Text that is not well-formed
// UTF-8 is written with U+FFFD in place of the bad bytes; so are, in the XML
// form only, the characters XML cannot hold (control characters other than
// tab, line feed and carriage return). Two keys that become equal that way
// keep the later value. Binary lists keep every well-formed text exactly.
std::optional<Data> encode(const Value& value, Format format);

// Reads a property-list file in either format; nothing when it is missing,
// unreadable or not a property list.
std::optional<Value> read(const std::filesystem::path& path, Format* detected = nullptr);

// Writes atomically: a temporary file in the same folder, fsync, rename over
// the target, fsync of the folder, so a crash leaves the old file or the new
// one, never a torn one. The file gets `mode` when given, else the mode (and,
// where permitted, the owner) of the file it replaces, else 0644. Answers
// false and sets *error on failure (the target is then left unchanged).
bool write(const std::filesystem::path& path, const Value& value, Format format,
           std::optional<mode_t> mode = std::nullopt, std::error_code* error = nullptr);

// Writes bytes with the same atomic replacement (for callers that encode
// themselves).
bool writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     std::optional<mode_t> mode = std::nullopt, std::error_code* error = nullptr);

}  // namespace platform::plist
