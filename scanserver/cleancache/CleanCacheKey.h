#pragma once

#include <string>

// The key text of the clean-cache file's header cipher: the machine's serial
// number, "/", a word naming the maker, " " and a product phrase, at most 63
// bytes of UTF-8. Bound to the machine, built when needed and never stored.
//
// The two fixed texts and the placeholder used when the machine has no serial
// number are install settings of group "cleancache": "KeyMaker",
// "KeyProduct" and "SerialPlaceholder". Writing and reading must use the
// same, so an installation sets them once.
std::string constructPassword();

// The longest key text, in bytes.
inline constexpr std::size_t kMaxKeyTextLength = 63;
