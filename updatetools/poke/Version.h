#pragma once

#include <string>

namespace poke {

// The daemon's version from its bundle, "CFBundleShortVersionString" of
// Contents/Info.plist, as ASCII of at most 255 bytes. Empty when unknown,
// with the reason in `error`.
std::string refreshVersion(std::string& error);

// The three banner lines and the empty line after them.
std::string banner(const std::string& version);

}  // namespace poke
