#pragma once

#include <list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/attribute_value.h"
#include "updatelib/bramble/retailer/dictionary.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

// Orders value pointers by the values they point to.
struct attribute_value_less {
  bool operator()(const shared_ptr<attribute_value>& a, const shared_ptr<attribute_value>& b) const {
    return *a < *b;
  }
};

// A named set of typed values. Copies share the value objects.
class product_attribute {
 public:
  using value_set = std::set<shared_ptr<attribute_value>, attribute_value_less>;
  using value_vector = std::vector<shared_ptr<attribute_value>>;
  using value_list = std::list<shared_ptr<attribute_value>>;

  class value_filter {
   public:
    virtual bool operator()(const attribute_value& value) const = 0;
    virtual ~value_filter() = default;
  };

  product_attribute(const std::string& name, const shared_ptr<dictionary>& dictionary);

  const std::string& name() const { return name_; }
  const value_set& values() const { return values_; }
  const shared_ptr<dictionary>& dictionary_ptr() const { return dictionary_; }

  // Keeps the value already present when one orders as equal.
  void add(const shared_ptr<attribute_value>& value);
  // Adds the other's values; this name and dictionary stay.
  void combine(const product_attribute& other);
  // Same name, same number of values, and pairwise equal in set order (by
  // this attribute's values' own equality).
  bool operator==(const product_attribute& other) const;
  // Same name and every value of this one also in the other.
  bool value_subset_of(const product_attribute& other) const;
  // The text of the only value, empty without values; throws
  // detailed_exception "Attribute not single valued." with more than one.
  std::string single_value() const;
  // Appends the values in set order: the order indexed queries see.
  void copy_values(value_vector& out) const;
  void filter_by(const value_filter& filter, value_list& out) const;
  // The dictionary's "en" text for the token (asked with an empty attribute
  // name); empty when the attribute has no dictionary.
  std::string short_translation(const std::string& token) const;
  std::string long_translation(const std::string& token) const;

 private:
  std::string name_;
  value_set values_;
  shared_ptr<dictionary> dictionary_;
};

// <attribute><name>..</name><values>..</values></attribute>; an attribute
// with an empty name is written without name and values.
std::ostream& operator<<(std::ostream& out, const product_attribute& attribute);

// The attributes of one product release (or of a catalogue) by name.
class attribute_set {
 public:
  virtual std::ostream& write_to_stream_as_XML(std::ostream& out) const = 0;
  virtual bool has_attribute(const std::string& name) const = 0;
  // True when an attribute of that name is stored and holds every value of
  // the given one.
  virtual bool has_attribute(const product_attribute& attribute) const = 0;
  // single_value of the named attribute.
  virtual std::string value_by_name(const std::string& name) const = 0;
  virtual ~attribute_set() = default;
  // Throws detailed_exception "Attribute not found." when absent.
  virtual const product_attribute& attribute_by_name(const std::string& name) const = 0;

 protected:
  attribute_set() = default;
};

class local_attribute_set : public attribute_set {
 public:
  using dictionary_list = std::list<shared_ptr<dictionary>>;

  local_attribute_set() = default;

  std::ostream& write_to_stream_as_XML(std::ostream& out) const override;
  bool has_attribute(const std::string& name) const override;
  bool has_attribute(const product_attribute& attribute) const override;
  std::string value_by_name(const std::string& name) const override;
  const product_attribute& attribute_by_name(const std::string& name) const override;

  // Merges into a stored attribute of the same name (whose name and
  // dictionary stay), else stores a copy.
  void add(const product_attribute& attribute);
  // Appends the dictionary; an empty pointer is not kept.
  void add_dictionary(const shared_ptr<dictionary>& dictionary);

  const std::map<std::string, product_attribute>& attributes() const { return attributes_; }
  const dictionary_list& dictionaries() const { return dictionaries_; }

 private:
  std::map<std::string, product_attribute> attributes_;
  dictionary_list dictionaries_;
};

// Adds each text it is applied to as a simple value of one named attribute.
class string_to_simple_value_iterator {
 public:
  string_to_simple_value_iterator(local_attribute_set& set, const std::string& name)
      : set_(&set), name_(name) {}

  void operator()(const std::string& text) const;
  void operator()(const std::wstring& text) const;  // narrowed one byte per character

 private:
  local_attribute_set* set_;
  std::string name_;
};

}  // namespace bramble
