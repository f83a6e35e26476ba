#pragma once

#include <exception>
#include <map>
#include <memory>
#include <string>

namespace bramble {

// Base of every failure the update library reports itself. The message is a
// byte string; a wide message is narrowed one character per byte.
class exception : public std::exception {
 public:
  exception() = default;
  explicit exception(const std::wstring& message);
  explicit exception(const std::string& message);
  explicit exception(const char* message);  // null gives an empty message
  ~exception() override = default;

  const char* what() const noexcept override;

  // Replaces the message (derived classes compose theirs after construction).
  void error_message(const std::string& message);
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// An exception that carries narrow and wide details, printed into what().
class detailed_exception : public exception {
 public:
  using details_type = std::map<std::string, std::string>;
  using wdetails_type = std::map<std::string, std::wstring>;

  explicit detailed_exception(const std::string& message);
  detailed_exception(const std::string& message, const details_type& details);
  detailed_exception(const std::string& message, const wdetails_type& wdetails);
  detailed_exception(const std::string& message, const details_type& details, const wdetails_type& wdetails);
  explicit detailed_exception(const std::wstring& message);
  detailed_exception(const std::wstring& message, const details_type& details);
  detailed_exception(const std::wstring& message, const wdetails_type& wdetails);
  detailed_exception(const std::wstring& message, const details_type& details, const wdetails_type& wdetails);
  explicit detailed_exception(const char* message)
      : detailed_exception(std::string(message ? message : "")) {}
  ~detailed_exception() override = default;

  const char* what() const noexcept override;
  virtual const details_type& details() const;
  virtual const wdetails_type& wdetails() const;

  // The what() text for the current message and details.
  std::string asString() const;

 protected:
  // For constructors of derived classes only: the record is shared by copies
  // once the exception has been thrown.
  void add_wdetail(const std::string& key, const std::wstring& value);
  void refresh_what();

 private:
  struct record;
  // Copies share one immutable record, so copying never throws and the record
  // is freed exactly once, by its last owner.
  std::shared_ptr<record> record_;
};

// Appends " [key: 'value' ]" for one detail; the wide form narrows the value.
struct accumulateDetailStrings {
  std::string operator()(std::string text, const detailed_exception::details_type::value_type& detail) const;
};
struct accumulateWDetailStrings {
  std::string operator()(std::string text, const detailed_exception::wdetails_type::value_type& detail) const;
};

class quarix_alias_not_found_exception : public detailed_exception {
 public:
  explicit quarix_alias_not_found_exception(const std::wstring& url);
};

class quarix_customer_redirect_not_found_exception : public detailed_exception {
 public:
  quarix_customer_redirect_not_found_exception(const std::wstring& url, const std::wstring& file);
};

// A stream that must exist could not be opened.
class stream_exception : public exception {
 public:
  explicit stream_exception(const std::wstring& stream_name);
  explicit stream_exception(const std::string& stream_name);
};

// A directory level could not be created.
class path_exception : public exception {
 public:
  explicit path_exception(const std::wstring& directory);
  explicit path_exception(const std::string& directory);
};

}  // namespace bramble
