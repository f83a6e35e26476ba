#pragma once

#include <list>
#include <string>

#include "updatelib/bramble/retailer/attribute_value.h"
#include "updatelib/bramble/retailer/product_attribute.h"
#include "updatelib/bramble/retailer/shared_ptr.h"
#include "updatelib/xmlcpp/XML_handler.h"

// Readers of attributes documents: "Attribute" elements named by their
// "name" attribute, whose content a value handler chosen by that name turns
// into typed values. Element names are compared exactly; elements and text
// outside the places each handler knows are ignored.
// True for the element names that hold one simple value.
bool is_simple_value(const std::wstring& element);

namespace bramble {

// Reads a whole attributes document into a set owned by the caller.
class attribute_XML_handler : public XML_handler {
 public:
  explicit attribute_XML_handler(local_attribute_set& set) : set_(set) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

  // Inside an "Attribute" element.
  bool handling_values() const { return current_attribute_ && current_handler_; }

 private:
  local_attribute_set& set_;
  shared_ptr<product_attribute> current_attribute_;
  shared_ptr<XML_handler> current_handler_;
};

// A value handler: adds the values it reads to the attribute being read.
class value_XML_handler : public XML_handler {
 protected:
  explicit value_XML_handler(const shared_ptr<product_attribute>& attribute) : attribute_(attribute) {}

  shared_ptr<product_attribute> attribute_;
};

// Value elements that are direct children of the attribute, one simple value
// each; text inside any other element is not collected.
class simple_value_XML_handler : public value_XML_handler {
 public:
  explicit simple_value_XML_handler(const shared_ptr<product_attribute>& attribute)
      : value_XML_handler(attribute) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

 private:
  bool in_value_ = false;
  int other_elements_ = 0;
  std::string text_;
};

// "ReleaseTag" elements (BaseVersion, Tag, Label) and bare "Enum" tags.
class release_tag_XML_handler : public value_XML_handler {
 public:
  explicit release_tag_XML_handler(const shared_ptr<product_attribute>& attribute)
      : value_XML_handler(attribute) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

 private:
  bool in_field_ = false;
  std::string text_;
  std::string base_version_;
  std::string tag_;
  std::string label_;
};

// Fills a subscription from a "SubscriptionSpec" element (Repository,
// Warehouse, RigidName, VersionSpec with its "type"). Fields carry over to
// the next element when it lacks them, and text between the children starts
// the next field's text.
class subscription_XML_handler : public XML_handler {
 public:
  explicit subscription_XML_handler(subscription_value& target) : target_(target) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

 private:
  subscription_value& target_;
  bool in_spec_ = false;
  bool collecting_ = false;
  std::string text_;
  std::string repository_;
  std::string warehouse_;
  std::string rigid_name_;
  std::string version_spec_;
  std::string version_type_;
  std::string base_version_;  // never read from the document
};

// One resubscription per "SubscriptionSpec" element.
class resubscription_XML_handler : public value_XML_handler {
 public:
  explicit resubscription_XML_handler(const shared_ptr<product_attribute>& attribute)
      : value_XML_handler(attribute), subscription_handler_(working_) {}
  // The inner handler refers to this object's own working subscription.
  resubscription_XML_handler(const resubscription_XML_handler&) = delete;
  resubscription_XML_handler& operator=(const resubscription_XML_handler&) = delete;

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

 private:
  subscription_value working_;
  subscription_XML_handler subscription_handler_;
};

// One newstyle resubscription per "Resubscription" element (ProductLine,
// BaseVersion, FullVersion); fields carry over to the next element.
class newstyle_resubscription_XML_handler : public value_XML_handler {
 public:
  explicit newstyle_resubscription_XML_handler(const shared_ptr<product_attribute>& attribute)
      : value_XML_handler(attribute) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

 private:
  bool in_field_ = false;
  std::string text_;
  std::string product_line_;
  std::string base_version_;
  std::string full_version_;
};

// One supplement per "Supplement" element. Every field but the repository
// list carries over to the next element when it lacks it.
class supplement_XML_handler : public value_XML_handler {
 public:
  explicit supplement_XML_handler(const shared_ptr<product_attribute>& attribute)
      : value_XML_handler(attribute) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

 private:
  subscription_value working_;
  std::string decode_path_;
  bool in_supplement_ = false;
  std::string text_;
  std::list<std::string> repositories_;
  std::string warehouse_;
  std::string product_line_;
  std::string version_;
  std::string base_version_;
  std::string version_type_;
};

}  // namespace bramble
