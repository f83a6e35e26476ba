#include "configd/credentialcoder/CredentialCoder.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "configd/credentialcoder/base64.h"
#include "configd/credentialcoder/qpa.h"
#include "platform/codec/Utf8.h"

namespace credentialcoder {
namespace {

constexpr std::size_t kWorkingBufferSize = 2048;

std::size_t paddedLength(std::size_t units) { return (2 * units + 7) / 8 * 8; }

// Runs the cipher over `length` bytes in independent 8-byte blocks.
void cryptBlocks(std::uint8_t* data, std::size_t length, std::string_view key, int mode) {
  qpa_context context;
  qpa_init(context, key);
  for (std::size_t offset = 0; offset < length; offset += 8) {
    std::memcpy(context.block, data + offset, 8);
    qpa_crypt(context, mode);
    std::memcpy(data + offset, context.block, 8);
  }
  qpa_sanitise(context);
}

// Wipes a buffer that held a credential in the clear when it goes.
class WipedBuffer {
 public:
  explicit WipedBuffer(std::size_t size) : bytes_(size, 0) {}
  ~WipedBuffer() { explicit_bzero(bytes_.data(), bytes_.size()); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  std::uint8_t* data() { return bytes_.data(); }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::string encryptString(std::string_view text, std::string_view key) {
  std::u16string units = platform::utf8ToUtf16(text);
  const std::size_t count = units.size();
  if (count >= kMaxCredentialUnits) return "";

  WipedBuffer plain(kWorkingBufferSize);
  plain[0] = static_cast<std::uint8_t>(count >> 8);
  plain[1] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    plain[2 + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
    plain[3 + 2 * i] = static_cast<std::uint8_t>(units[i]);
  }
  explicit_bzero(units.data(), units.size() * sizeof(char16_t));

  const std::size_t n = paddedLength(count);
  cryptBlocks(plain.data() + 2, n, key, qpa_encipher);

  // Sized for the encoding itself: two bytes per enciphered byte are too few
  // for short texts (the empty text encodes its two count bytes as four characters).
  std::string encoded(encoded_base64_size(2 + n), '\0');
  const std::size_t written = encode_base64(plain.data(), encoded.data(), 2 + n);
  encoded.resize(written);
  return encoded;
}

std::string decryptString(std::optional<std::string_view> text, std::string_view key) {
  if (!text || text->empty()) return "";
  const std::size_t length = text->size();
  std::optional<WipedBuffer> buffer;
  try {
    buffer.emplace(length + 1);
  } catch (const std::bad_alloc&) {
    return "";  // a text too large to hold twice is no credential
  }
  WipedBuffer& decoded = *buffer;
  decode_base64(text->data(), decoded.data(), length);

  const std::size_t count = (std::size_t{decoded[0]} << 8) | decoded[1];
  const std::size_t n = paddedLength(count);
  if (n + 1 >= length) return "";  // the count claims more than the text holds

  cryptBlocks(decoded.data() + 2, n, key, qpa_decipher);
  std::u16string units(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    units[i] = static_cast<char16_t>((decoded[2 + 2 * i] << 8) | decoded[3 + 2 * i]);
  }
  std::string result = platform::utf16ToUtf8(units);
  explicit_bzero(units.data(), units.size() * sizeof(char16_t));
  return result;
}

}  // namespace credentialcoder
