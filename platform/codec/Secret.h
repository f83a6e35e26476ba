#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Secrets in memory: a text whose bytes are wiped when it changes or goes,
// and a comparison whose time does not depend on where two texts differ.
namespace platform {

// Overwrites the bytes so the compiler cannot drop the write.
void wipeBytes(void* bytes, std::size_t size);

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { assign(text); }
  SecretText(const SecretText& other) { assign(other.view()); }
  SecretText(SecretText&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { clear(); }

  void assign(std::string_view text);
  void append(std::string_view text);
  void clear();
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  // Grows without leaving copies behind: the old buffer is wiped first.
  void reserveWiped(std::size_t size);
  std::vector<char> bytes_;
};

// Equal texts; the time taken depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace platform
