#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "updatelib/bramble/retailer/MD5_handler.h"
#include "updatelib/bramble/retailer/file_to_sync.h"
#include "updatelib/bramble/retailer/package_source.h"

// Readers of the documents below a version: package, contents and
// description documents, as the file lists read them.

// A package document: its wanted "contents" element names the contents
// document (the last wanted one wins); each outermost "subpackage" element
// adds the package it names (the md5 reference current at its end) to the
// work list. A "contents" element is wanted unless its "exclude" is in the
// exclusion list, and always when its "include" is in the inclusion list.
class package_handler : public MD5_handler {
 public:
  package_handler(std::wstring& contents_name, std::list<bramble::file_to_sync>& work_list,
                  const bramble::filter_list& exclusions, const bramble::filter_list& inclusions)
      : MD5_handler(true),
        contents_name_(contents_name),
        work_list_(work_list),
        exclusions_(exclusions),
        inclusions_(inclusions) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void end_element(const std::wstring& name) override;

 private:
  std::wstring& contents_name_;
  std::list<bramble::file_to_sync>& work_list_;
  const bramble::filter_list& exclusions_;
  const bramble::filter_list& inclusions_;
  bool contents_wanted_ = false;
  int subpackage_depth_ = 0;
};

// True when an element with these "exclude" and "include" texts is taken.
bool filters_select(const std::wstring& exclude, const std::wstring& include,
                    const bramble::filter_list& exclusions, const bramble::filter_list& inclusions);

// A contents document: every md5 element is one payload file, with the size
// of the most recent "file" element.
class contents_handler : public MD5_handler {
 public:
  explicit contents_handler(std::list<bramble::file_to_sync>& files) : MD5_handler(true), files_(files) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void end_element(const std::wstring& name) override;

 private:
  std::list<bramble::file_to_sync>& files_;
  std::uint64_t size_ = 0;
};

// A description document: the "default" attribute of "description" and one
// text per "text" element by its "lang" (a later text of a language wins),
// kept under the language, the default under "default".
class description_handler : public XML_handler {
 public:
  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

  const std::map<std::wstring, std::string>& texts() const { return texts_; }

 private:
  std::map<std::wstring, std::string> texts_;
  bool in_text_ = false;
  std::string text_;
  std::wstring language_;
};

// Gives a listed file the name "<name>.<extension>", size kept.
class add_extension {
 public:
  explicit add_extension(std::wstring extension) : extension_(std::move(extension)) {}
  bramble::file_to_sync operator()(const bramble::file_to_sync& file) const;

 private:
  std::wstring extension_;
};
