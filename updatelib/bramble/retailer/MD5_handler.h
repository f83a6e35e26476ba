#pragma once

#include <string>

#include "updatelib/xmlcpp/XML_handler.h"

// Base of the readers of CDN-named documents: keeps the text and the
// "extent" of the current "md5" element, the reference to another document
// or payload. md5 elements count only while collecting; derived handlers
// switch that on and off around the elements whose reference they want.
class MD5_handler : public XML_handler {
 public:
  explicit MD5_handler(bool collecting) : collecting_(collecting) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  // Appends to the md5 text while inside an md5 element; pieces are joined.
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

  // Empties the md5 text, extent and channel.
  void clear_base_file_name();

  // The referenced CDN name: the md5 text, verbatim, then the extent.
  std::wstring base_file_name() const { return md5_ + extent_; }
  const std::wstring& md5() const { return md5_; }
  const std::wstring& extent() const { return extent_; }
  const std::wstring& channel() const { return channel_; }

 protected:
  void set_collecting(bool collecting) { collecting_ = collecting; }
  bool collecting() const { return collecting_; }

 private:
  bool collecting_;
  bool in_md5_ = false;
  std::wstring md5_;
  std::wstring extent_;
  std::wstring channel_;
};
