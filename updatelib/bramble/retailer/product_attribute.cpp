/*
 * Stores named attributes with sets of typed values, answers questions about them and writes them
 * as XML. A set keeps one attribute per name: adding a name again merges the values into the
 * stored attribute, and lookups by name go through that same map. Values are held by shared
 * pointer but ordered and compared by what they point to, so null pointers are kept out of the
 * value sets.
 */
#include "updatelib/bramble/retailer/product_attribute.h"

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"

namespace bramble {

product_attribute::product_attribute(const std::string& name, const shared_ptr<dictionary>& dictionary)
    : name_(name), dictionary_(dictionary) {}

void product_attribute::add(const shared_ptr<attribute_value>& value) {
  if (value) values_.insert(value);  // an empty pointer holds no value to order
}

void product_attribute::combine(const product_attribute& other) {
  for (const auto& value : other.values_) add(value);
}

bool product_attribute::operator==(const product_attribute& other) const {
  // Equal sizes are required before the loop, which steps through both sets together and tests
  // only its own end.
  if (name_ != other.name_ || values_.size() != other.values_.size()) return false;
  auto theirs = other.values_.begin();
  for (const auto& mine : values_) {
    if (!(*mine == **theirs)) return false;
    ++theirs;
  }
  return true;
}

bool product_attribute::value_subset_of(const product_attribute& other) const {
  // The copy keeps this attribute's values where both hold one that orders as
  // equal, so the comparison below asks this attribute's values.
  product_attribute merged = *this;
  merged.combine(other);
  // Merging must add nothing to the other's values. With {a} against {a, b} the merged set is {a,
  // b} and matches; with {a, c} it has three values against two and fails. The copy also carries
  // this name, so different names fail too.
  return merged == other;
}

std::string product_attribute::single_value() const {
  if (values_.empty()) return {};
  // The check for no values comes first, so only a real choice between several values throws, and
  // the error carries the attribute's name.
  if (values_.size() > 1) throw detailed_exception("Attribute not single valued.", {{"Attribute", name_}});
  return (*values_.begin())->to_string();
}

void product_attribute::copy_values(value_vector& out) const {
  // Values already in out stay in front, so one vector can collect the values of several
  // attributes.
  out.insert(out.end(), values_.begin(), values_.end());
}

void product_attribute::filter_by(const value_filter& filter, value_list& out) const {
  for (const auto& value : values_) {
    // The result shares the value objects with this attribute instead of copying them.
    if (filter(*value)) out.push_back(value);
  }
}

std::string product_attribute::short_translation(const std::string& token) const {
  return dictionary_ ? dictionary_->lookup_short(std::string(), token, "en") : std::string();
}

std::string product_attribute::long_translation(const std::string& token) const {
  return dictionary_ ? dictionary_->lookup_long(std::string(), token, "en") : std::string();
}

std::ostream& operator<<(std::ostream& out, const product_attribute& attribute) {
  out << "<attribute>";
  if (!attribute.name().empty()) {
    out << "<name>" << attribute.name() << "</name>";
    // An attribute with a name but no values is written without a values element, not with an
    // empty one.
    if (!attribute.values().empty()) {
      out << "<values>";
      for (const auto& value : attribute.values()) value->write_XML(out);
      out << "</values>";
    }
  }
  return out << "</attribute>";
}

// local_attribute_set

std::ostream& local_attribute_set::write_to_stream_as_XML(std::ostream& out) const {
  out << "<attribute_set>";
  for (const auto& dictionary : dictionaries_) dictionary->write_to_stream_as_XML(out);
  out << "<attributes>";
  // The map iterates by name, so the output order doesn't depend on the order in which attributes
  // were added.
  for (const auto& [name, attribute] : attributes_) out << attribute;
  return out << "</attributes></attribute_set>";
}

bool local_attribute_set::has_attribute(const std::string& name) const {
  return attributes_.count(name) != 0;
}

bool local_attribute_set::has_attribute(const product_attribute& attribute) const {
  const auto stored = attributes_.find(attribute.name());
  // The given attribute is the one asked to be a subset; extra values in the stored one don't
  // matter. With no values given, the merged copy holds just the stored values.
  return stored != attributes_.end() && attribute.value_subset_of(stored->second);
}

std::string local_attribute_set::value_by_name(const std::string& name) const {
  // Can fail in two ways: the name is absent, or it has more than one value. A stored attribute
  // without values gives empty text.
  return attribute_by_name(name).single_value();
}

const product_attribute& local_attribute_set::attribute_by_name(const std::string& name) const {
  const auto stored = attributes_.find(name);
  if (stored == attributes_.end()) throw detailed_exception("Attribute not found.", {{"Attribute", name}});
  // Refers to the entry in the map, so a later add of the same name shows through the reference,
  // and adding other names doesn't invalidate it.
  return stored->second;
}

void local_attribute_set::add(const product_attribute& attribute) {
  const auto stored = attributes_.find(attribute.name());
  if (stored != attributes_.end()) {
    // Only values are merged, so the dictionary stays the one that came with the first add of this
    // name, even if that was none.
    stored->second.combine(attribute);
  } else {
    attributes_.emplace(attribute.name(), attribute);
  }
}

void local_attribute_set::add_dictionary(const shared_ptr<dictionary>& dictionary) {
  // An empty pointer holds nothing to write or ask; keeping it would make the
  // XML writer dereference null.
  if (dictionary) dictionaries_.push_back(dictionary);
}

// string_to_simple_value_iterator

void string_to_simple_value_iterator::operator()(const std::string& text) const {
  // Each text travels as a one-value attribute without a dictionary, so add does the merging: the
  // first call creates the name in the set and later calls extend it.
  product_attribute attribute(name_, shared_ptr<dictionary>());
  attribute.add(simple_value::make(text));
  // The set is held by pointer, so copies of this object, as standard algorithms make them, fill
  // the same set; it must outlive them all.
  set_->add(attribute);
}

void string_to_simple_value_iterator::operator()(const std::wstring& text) const {
  (*this)(utils::WideToNarrow(text));
}

}  // namespace bramble
