#pragma once

#include <cstdint>
#include <exception>

struct XML_ParserStruct;

// A document that expat could not parse. what() is the name of expat's
// error code ("XML_ERROR_TAG_MISMATCH"), without line or column.
class XML_exception : public std::exception {
 public:
  // Records the parser's current error code.
  explicit XML_exception(XML_ParserStruct* parser);
  explicit XML_exception(std::int32_t code) : code_(code) {}

  const char* what() const noexcept override;
  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};
