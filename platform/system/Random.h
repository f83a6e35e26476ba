#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Fills the bytes from the kernel's random source (getrandom), falling back to
// the library's random device where the kernel offers none. Meant for values
// that must not be guessed: identifiers, tokens, nonces.
void fillRandom(std::span<std::uint8_t> bytes);

}  // namespace platform
