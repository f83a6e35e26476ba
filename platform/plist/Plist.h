#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/value/Value.h"

// Every function here may run on any number of threads at once (they keep
// no state).
namespace platform::plist {

enum class Format { Xml, Binary };

// Property-list bytes in either format (detected from the content), or
// nothing when they are not a property list. Integers come back as Integer,
// or as Unsigned above INT64_MAX; a document holding an integer outside both
// 64-bit ranges is refused, as is nesting deeper than 512 levels (real
// nesting: comments, CDATA and the like do not count), a cycle between
// binary objects, a binary list whose shared objects would expand far beyond
// its size, and an XML document declaring entities. Binary text keeps every
// character, U+0000 included.
std::optional<Value> decode(std::span<const std::uint8_t> bytes, Format* detected = nullptr);
std::optional<Value> decode(std::string_view bytes, Format* detected = nullptr);

// The value as a property list in that format, or nothing when it holds
// something a property list cannot: null anywhere, a date outside the years
// 1-9999 (or not a number), nesting deeper than 512 levels, or (XML) a UID.
// Integers are written over the whole signed and unsigned 64-bit range (the
// binary form uses its sixteen-byte integers above INT64_MAX). The XML form
// keeps whole seconds of dates (the second the moment falls in); the binary
// form keeps them exactly. Text that is not well-formed UTF-8 is written with
// U+FFFD in place of the bad bytes; so are, in the XML form only, the
// characters XML cannot hold (U+0000 and the other control characters but
// tab, line feed and carriage return; U+FFFE, U+FFFF). Two keys that become
// equal that way keep the later value. Binary lists keep every well-formed
// text exactly.
std::optional<Data> encode(const Value& value, Format format);

// The binary list {"a": values, "n": [positions of the null values]}, each
// null written as "" (the arguments of a distributed-objects call), without
// copying the values into such a dictionary first.
std::optional<Data> encodeBinaryArguments(const std::vector<Value>& values);
// The first value of such a list (null when it was null or there is none),
// decoded straight into the value answered; nothing for bytes that are not
// such a list or whose first value is malformed. The other values are not
// read.
std::optional<Value> decodeBinaryFirstArgument(std::span<const std::uint8_t> bytes);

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
