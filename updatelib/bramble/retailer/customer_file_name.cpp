/*
 * Turns update credentials into the base name of the customer file, either by passing a ready hash
 * through or by hashing user name and password joined with a colon.
 */
#include "updatelib/bramble/retailer/customer_file_name.h"

#include <cwchar>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/crypto/MD5_generator.h"

customer_file_name::customer_file_name(const std::wstring& user_name, const std::wstring& password)
    : user_name_(user_name), password_(password) {}

customer_file_name::customer_file_name(const std::wstring& credentials) {
  const auto colon = credentials.find(L':');
  // Without a colon, npos as the length takes the whole text.
  user_name_ = credentials.substr(0, colon);
  if (colon != std::wstring::npos) password_ = credentials.substr(colon + 1);
}

std::wstring customer_file_name::file_name() const {
  if (user_name_ == password_ && is_valid_hash(user_name_)) return user_name_;
  const std::string bytes = utils::WideToNarrow(user_name_ + L":" + password_);
  const crypto::MD5_generator generator;
  generator.add_data(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return generator.digest_as_string();
}

bool customer_file_name::is_valid_hash(const std::wstring& text) {
  if (text.size() != 32) return false;
  // wcschr also finds the terminating zero of its list, so a zero character needs its own test.
  for (wchar_t c : text)
    if (std::wcschr(L"0123456789ABCDEFabcdef", c) == nullptr || c == L'\0') return false;
  return true;
}
