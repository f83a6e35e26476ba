/*
 * Builds the checksum error message from a fixed prefix and the narrowed text.
 */
#include "updatelib/crypto/hash_exception.h"

#include "updatelib/QUL/TextConversion.h"

namespace crypto {

hash_exception::hash_exception(const std::wstring& text)
    : std::runtime_error("Checksum error: " + utils::WideToNarrow(text)) {}

}  // namespace crypto
