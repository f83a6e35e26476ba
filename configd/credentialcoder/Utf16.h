#pragma once

#include <string>
#include <string_view>

namespace credentialcoder {

// UTF-16 units of a UTF-8 text, as the platform's strings count them: a
// character beyond the basic multilingual plane becomes a surrogate pair.
// A byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// UTF-8 of UTF-16 units; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);

}  // namespace credentialcoder
