#pragma once

#include <string>
#include <string_view>

// Percent-escaping of URL texts.
namespace platform {

// Escapes only what a URL cannot carry: control characters, space, bytes
// above 0x7E, the characters " < > \ ^ ` { | } and a "%" that does not begin
// an escape. Every escape already written stays as it is, so "%2F" still
// names one path segment holding a "/" rather than two segments.
std::string escapeUrlKeepingEscapes(std::string_view url);

// Escapes every byte but RFC 3986's unreserved characters (letters, digits,
// "-", ".", "_", "~") as "%XX" with upper-case digits: a text that becomes
// one component of an address (a query value, a path segment) and can never
// end an attribute, a component or the address early.
std::string percentEncodeUnreserved(std::string_view text);
// A path (or a part of one) as a URL carries it: every byte but letters,
// digits, "-._~!$&'()*+,;=:@" and "/" escaped, "%" among them.
std::string escapeUrlPath(std::string_view path);

// Undoes every well-formed escape; a "%" not followed by two hex digits stays.
std::string unescapeUrl(std::string_view text);

}  // namespace platform
