#pragma once

#include <list>
#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/product_key.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

// One typed value of a product attribute. Values are immutable once made and
// may be shared by several attributes. Values order by their kind text, then
// by their text; values that order as equal are equal.
class attribute_value {
 public:
  virtual ~attribute_value() = default;

  virtual std::ostream& write_XML(std::ostream& out) const = 0;
  virtual bool operator<(const attribute_value& other) const;
  // Neither orders before the other.
  virtual bool equals(const attribute_value& other) const;
  // The left value's equals(): one candidate for both operand orders, where a
  // virtual member operator would meet its own reversed form.
  friend bool operator==(const attribute_value& a, const attribute_value& b) { return a.equals(b); }
  virtual std::string to_string() const = 0;
  // The empty text for every index unless a kind says otherwise.
  virtual std::string get_part(int index) const;
  virtual const std::string& attribute_type() const = 0;

 protected:
  attribute_value() = default;
  attribute_value(const attribute_value&) = default;
  attribute_value& operator=(const attribute_value&) = default;
};

// The separator of the composed texts: blank, colon, blank.
extern const char* const attribute_text_separator;

// A plain text: an enumeration member, a feature name, a version number...
class simple_value : public attribute_value {
 public:
  explicit simple_value(const std::string& text) : text_(text) {}
  static shared_ptr<simple_value> make(const std::string& text);

  std::ostream& write_XML(std::ostream& out) const override;
  std::string to_string() const override { return text_; }
  const std::string& attribute_type() const override;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A release tag of a base version, with its display label. The text leaves
// the label out.
class release_tag_value : public attribute_value {
 public:
  release_tag_value(const std::string& base_version, const std::string& tag, const std::string& label);
  static shared_ptr<release_tag_value> make(const std::string& base_version, const std::string& tag,
                                            const std::string& label);
  static shared_ptr<release_tag_value> make(const release_tag_value& other);

  std::ostream& write_XML(std::ostream& out) const override;
  // Only another release tag with the same base version and tag (byte for
  // byte); the label does not count. Unlike the ordering, this tells apart
  // tags whose texts merely coincide ("a:b" + "c" against "a" + "b:c").
  bool equals(const attribute_value& other) const override;
  std::string to_string() const override;
  // 0 base version, 1 tag, 2 label.
  std::string get_part(int index) const override;
  const std::string& attribute_type() const override;

  const std::string& base_version() const { return base_version_; }
  const std::string& tag() const { return tag_; }
  const std::string& label() const { return label_; }

 private:
  std::string base_version_;
  std::string tag_;
  std::string label_;
};

// Where a product comes from: warehouse locations, the warehouse catalogue
// and the product key. Held by value inside resubscriptions and supplements.
class subscription_value : public attribute_value {
 public:
  using location_list = std::list<std::string>;

  // No location and empty texts: the working state of the readers.
  subscription_value() = default;
  // One location (kept even when empty).
  subscription_value(const std::string& location, const std::string& catalogue, const std::string& rigid_name,
                     const std::string& version, const std::string& base_version,
                     const std::string& version_type);
  // An empty list becomes one empty location.
  subscription_value(const location_list& locations, const std::string& catalogue,
                     const std::string& rigid_name, const std::string& version,
                     const std::string& base_version, const std::string& version_type);
  subscription_value(const subscription_value&) = default;
  subscription_value& operator=(const subscription_value&) = default;

  // <warehouse><location>..</location>...<catalogue>..</catalogue></warehouse>
  // followed by the product key; no enclosing value element.
  std::ostream& write_XML(std::ostream& out) const override;
  // Each location followed by the separator, then the separator, catalogue,
  // rigid name, version and version type joined by it. The key's base
  // version is not part of the text.
  std::string to_string() const override;
  const std::string& attribute_type() const override;

  const location_list& locations() const { return locations_; }
  const std::string& catalogue() const { return catalogue_; }
  const qddsv2_product_key& product_key() const { return product_key_; }

 private:
  location_list locations_;
  std::string catalogue_;
  qddsv2_product_key product_key_;
};

// A subscription the product moves its customers to.
class resubscription_value : public attribute_value {
 public:
  explicit resubscription_value(const subscription_value& subscription) : subscription_(subscription) {}
  // The subscription gets an empty base version.
  static shared_ptr<resubscription_value> make(const std::string& location, const std::string& catalogue,
                                               const std::string& rigid_name, const std::string& version,
                                               const std::string& version_type);
  static shared_ptr<resubscription_value> make(const subscription_value& subscription);

  std::ostream& write_XML(std::ostream& out) const override;
  std::string to_string() const override { return subscription_.to_string(); }
  const std::string& attribute_type() const override;

  const subscription_value& subscription() const { return subscription_; }

 private:
  subscription_value subscription_;
};

// The later form of a resubscription: product line, base version and full
// version. Reports the same kind text as resubscription_value.
class newstyle_resubscription_value : public attribute_value {
 public:
  newstyle_resubscription_value(const std::string& product_line, const std::string& base_version,
                                const std::string& full_version);
  static shared_ptr<newstyle_resubscription_value> make(const std::string& product_line,
                                                        const std::string& base_version,
                                                        const std::string& full_version);

  std::ostream& write_XML(std::ostream& out) const override;
  std::string to_string() const override;
  // 0 product line, 1 full version, 2 base version.
  std::string get_part(int index) const override;
  const std::string& attribute_type() const override;

  const std::string& product_line() const { return product_line_; }
  const std::string& base_version() const { return base_version_; }
  const std::string& full_version() const { return full_version_; }

 private:
  std::string product_line_;
  std::string base_version_;
  std::string full_version_;
};

// A further product decoded with a release, below the decode path. The path
// is kept with '/' separators.
class supplement_value : public attribute_value {
 public:
  supplement_value(const std::string& location, const std::string& catalogue, const std::string& rigid_name,
                   const std::string& version, const std::string& base_version,
                   const std::string& version_type, const std::string& decode_path);
  supplement_value(const subscription_value& subscription, const std::string& decode_path);
  supplement_value(const supplement_value&) = default;
  supplement_value& operator=(const supplement_value&) = default;
  static shared_ptr<supplement_value> make(const subscription_value& subscription,
                                           const std::string& decode_path);

  std::ostream& write_XML(std::ostream& out) const override;
  // The subscription's text, the separator, the decode path.
  std::string to_string() const override;
  const std::string& attribute_type() const override;

  const subscription_value& subscription() const { return subscription_; }
  const std::string& decode_path() const { return decode_path_; }

 private:
  subscription_value subscription_;
  std::string decode_path_;
};

}  // namespace bramble
