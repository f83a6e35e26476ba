#pragma once

#include <list>
#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/product_attribute.h"
#include "updatelib/bramble/retailer/product_key.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

// Called once per product key a release includes.
class operation_on_included_product {
 public:
  virtual ~operation_on_included_product() = default;
  virtual void operator()(const qddsv2_product_key& key) const = 0;
};

// One releasable product version: its attributes and the products it includes.
class product_release {
 public:
  using key_list = std::list<qddsv2_product_key>;

  product_release() = default;

  void add_attribute_set(const shared_ptr<attribute_set>& attributes) { attributes_ = attributes; }
  void add_included_products(const key_list& keys) { included_products_ = keys; }

  const shared_ptr<attribute_set>& attributes() const { return attributes_; }
  const key_list& included_products() const { return included_products_; }

  // A release without a set holds no attribute: the questions answer false
  // and the look-ups throw "Attribute not found.".
  bool has_attribute(const std::string& name) const;
  bool has_attribute(const product_attribute& attribute) const;
  const product_attribute& attribute_from_name(const std::string& name) const;
  // The named attribute holds a simple value with exactly that text.
  bool has_attribute_and_simple_value(const std::string& name, const std::string& text) const;
  // ("Line", "MajorVersion"); the attribute set's exceptions pass through.
  qddsv1_product_key qdds1_product_key() const;
  void do_for_all_included_products(const operation_on_included_product& operation) const;
  // <release>set<included_products>keys</included_products></release>; the
  // set and the list each only when present.
  std::ostream& write_to_stream_as_XML(std::ostream& out) const;

 private:
  shared_ptr<attribute_set> attributes_;
  key_list included_products_;
};

using product_release_list = std::list<shared_ptr<product_release>>;

// Keeps, in order, the releases whose named attribute holds the simple value.
void filter_product_release_set(product_release_list& releases, const std::string& name,
                                const std::string& text);
// Keeps, in order, the releases whose "ReleaseTags" hold a tag with the key's
// base version and the key's version as tag, whatever the label.
void filter_product_release_set_by_release_tag(product_release_list& releases, const qddsv2_product_key& key);

// The release of the key's line whose "Version" is the key's version, else
// the first of that line holding the release tag; empty when none.
shared_ptr<product_release> release_for_version(const product_release_list& releases,
                                                const qddsv2_product_key& key);
// The release of the key's line and major number; for the latest major the
// first release with the highest major of 0 or more. Empty when none.
shared_ptr<product_release> release_for_version(const product_release_list& releases,
                                                const qddsv1_product_key& key);
// The version-1 key of the release selected for the version-2 key, or (empty
// line, 0) when none is selected.
qddsv1_product_key qdds2_to_qdds1_version_conversion(const product_release_list& releases,
                                                     const qddsv2_product_key& key);

}  // namespace bramble
