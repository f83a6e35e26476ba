#pragma once

#include <string>

// The base name of a customer's customer file on the update server, derived
// from the update credentials.
class customer_file_name {
 public:
  customer_file_name(const std::wstring& user_name, const std::wstring& password);
  // User name, colon and password; the password keeps any further colons.
  // Without a colon the text is all user name.
  explicit customer_file_name(const std::wstring& credentials);

  // The user name itself when it equals the password and is a valid hash;
  // else the 32 lower-case hex digits of the MD5 of "<user>:<password>",
  // each character narrowed to its low 8 bits.
  std::wstring file_name() const;

  // Exactly 32 characters, each of "0123456789ABCDEFabcdef".
  static bool is_valid_hash(const std::wstring& text);

 private:
  std::wstring user_name_;
  std::wstring password_;
};
