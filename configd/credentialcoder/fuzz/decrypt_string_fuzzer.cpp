// Feeds arbitrary bytes to the stored-credential decoder: it must never read
// or write outside its buffers, whatever the text claims about its length.
// What decodes is encoded again and must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "configd/credentialcoder/CredentialCoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = credentialcoder::decryptString(text, credentialcoder::kDefaultQPAKey);
  const std::string again = credentialcoder::encryptString(decoded, credentialcoder::kDefaultQPAKey);
  // Texts of 1016 units or more have no encoding; every other one round-trips.
  if (!again.empty() && credentialcoder::decryptString(again, credentialcoder::kDefaultQPAKey) != decoded) {
    __builtin_trap();
  }
  return 0;
}
