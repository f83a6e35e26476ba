/*
 * Implements the typed values an attribute can hold: how they are built, written as XML, turned
 * into text and compared. The base class orders any two values by kind text and then by
 * to_string(), so each class's text decides both its place among its kind and which values count
 * as the same. Resubscriptions and supplements wrap a subscription and build their XML and text on
 * top of what it produces. Changing a to_string() therefore changes ordering and equality as well
 * as the visible text.
 */
#include "updatelib/bramble/retailer/attribute_value.h"

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace bramble {

// A const at namespace scope would be private to this source file; the extern declaration in the
// header is what makes it visible to others. The composed texts are compared when values are
// ordered, so a different separator could change the order too.
const char* const attribute_text_separator = " : ";

namespace {

// Kind texts, one per kind, made on first use.
const std::string& simple_kind() {
  // A local static, so attribute_type() can hand out a reference that outlives the call, even when
  // first asked during the set-up of other static objects.
  static const std::string kind = "SimpleValue";
  return kind;
}
const std::string& release_tag_kind() {
  static const std::string kind = "ReleaseTag";
  return kind;
}
const std::string& subscription_kind() {
  static const std::string kind = "Subscription";
  return kind;
}
// Used by both resubscription classes. Their values therefore sort together, and between them the
// text alone decides order and equality.
const std::string& resubscription_kind() {
  static const std::string kind = "Resubscription";
  return kind;
}
const std::string& supplement_kind() {
  static const std::string kind = "Supplement";
  return kind;
}

// The path conversion works on wide strings, hence the round trip. Both supplement constructors
// call this, so d\e and d/e end up as the same stored path and give the same text.
std::string posix_decode_path(const std::string& path) {
  return utils::WideToNarrow(bramble_system::path_name_to_posix(utils::NarrowToWide(path)));
}

// Parts 0, 1 and 2; the empty text for any other index.
std::string part_of(int index, const std::string& first, const std::string& second,
                    const std::string& third) {
  // Returns by value because an index out of range, negative ones included, has no stored text to
  // refer to.
  switch (index) {
    case 0:
      return first;
    case 1:
      return second;
    case 2:
      return third;
    default:
      return {};
  }
}

}  // namespace

// std::string compares its bytes as unsigned values, shorter prefix first.
bool attribute_value::operator<(const attribute_value& other) const {
  // The kinds sort as ReleaseTag, Resubscription, SimpleValue, Subscription, Supplement, so a
  // release tag comes before any simple value whatever their texts. A single compare() yields both
  // the test for difference and the direction.
  const int kinds = attribute_type().compare(other.attribute_type());
  if (kinds != 0) return kinds < 0;
  // Within one kind the texts decide, byte by byte: "10" sorts before "2". The texts are built
  // anew for each comparison.
  return to_string() < other.to_string();
}

// Built on operator<, so equality follows the ordering unless a class overrides it, as
// release_tag_value does. Both calls are virtual, each using the ordering of its left operand.
bool attribute_value::equals(const attribute_value& other) const {
  return !(*this < other) && !(other < *this);
}

// Applies to the simple, subscription, resubscription and supplement values, which have no
// numbered parts.
std::string attribute_value::get_part(int) const { return {}; }

// simple_value

shared_ptr<simple_value> simple_value::make(const std::string& text) {
  // The new object goes straight into a shared_ptr, so callers never hold a bare pointer they
  // would have to delete. The other factories do the same.
  return shared_ptr<simple_value>(new simple_value(text));
}

std::ostream& simple_value::write_XML(std::ostream& out) const {
  return out << "<value type=\"simple\">" << text_ << "</value>";
}

const std::string& simple_value::attribute_type() const { return simple_kind(); }

// release_tag_value

release_tag_value::release_tag_value(const std::string& base_version, const std::string& tag,
                                     const std::string& label)
    : base_version_(base_version), tag_(tag), label_(label) {}

shared_ptr<release_tag_value> release_tag_value::make(const std::string& base_version, const std::string& tag,
                                                      const std::string& label) {
  return shared_ptr<release_tag_value>(new release_tag_value(base_version, tag, label));
}

// Makes a separate object with the label copied too, not a second reference to the same tag.
shared_ptr<release_tag_value> release_tag_value::make(const release_tag_value& other) {
  return shared_ptr<release_tag_value>(new release_tag_value(other));
}

std::ostream& release_tag_value::write_XML(std::ostream& out) const {
  return out << "<value type=\"releasetag\"><base_version>" << base_version_ << "</base_version><tag>" << tag_
             << "</tag><label>" << label_ << "</label></value>";
}

// The pointer form of dynamic_cast gives null for another class, which makes the answer false
// instead of throwing. Two tags that differ just in their label are equal here, and operator< does
// not separate them either.
bool release_tag_value::equals(const attribute_value& other) const {
  const auto* tag = dynamic_cast<const release_tag_value*>(&other);
  return tag != nullptr && tag->base_version_ == base_version_ && tag->tag_ == tag_;
}

// Joined by a bare colon, not by the spaced separator of the other composed texts. An empty base
// version leaves the colon in front, as in ":gamma".
std::string release_tag_value::to_string() const { return base_version_ + ":" + tag_; }

std::string release_tag_value::get_part(int index) const {
  return part_of(index, base_version_, tag_, label_);
}

const std::string& release_tag_value::attribute_type() const { return release_tag_kind(); }

// subscription_value

subscription_value::subscription_value(const std::string& location, const std::string& catalogue,
                                       const std::string& rigid_name, const std::string& version,
                                       const std::string& base_version, const std::string& version_type)
    : locations_{location},
      catalogue_(catalogue),
      product_key_(rigid_name, version, base_version, version_type) {}

// Replacing an empty list with one empty location gives the same result as passing an empty string
// to the single-location constructor. A default-constructed subscription is the one that starts
// with no location at all, and its text has one separator fewer.
subscription_value::subscription_value(const location_list& locations, const std::string& catalogue,
                                       const std::string& rigid_name, const std::string& version,
                                       const std::string& base_version, const std::string& version_type)
    : locations_(locations.empty() ? location_list{std::string()} : locations),
      catalogue_(catalogue),
      product_key_(rigid_name, version, base_version, version_type) {}

// Leaves the enclosing value element to the callers, since resubscriptions and supplements each
// wrap this output in their own.
std::ostream& subscription_value::write_XML(std::ostream& out) const {
  out << "<warehouse>";
  for (const auto& location : locations_) out << "<location>" << location << "</location>";
  out << "<catalogue>" << catalogue_ << "</catalogue></warehouse>";
  return product_key_.write_to_stream_as_XML(out);
}

std::string subscription_value::to_string() const {
  std::string text;
  // Each location brings its own trailing separator and one more follows the loop, so an empty
  // slot marks the end of the list. Locations a and b with catalogue w give "a : b :  : w".
  for (const auto& location : locations_) text += location + attribute_text_separator;
  text += attribute_text_separator;
  text += catalogue_;
  // Loops over pointers to avoid copying the wide strings. The base version is left out, so
  // subscriptions that differ in nothing else have the same text and order as equal.
  for (const auto* part : {&product_key_.rigid_name, &product_key_.version, &product_key_.version_type}) {
    text += attribute_text_separator;
    text += utils::WideToNarrow(*part);
  }
  return text;
}

const std::string& subscription_value::attribute_type() const { return subscription_kind(); }

// resubscription_value

shared_ptr<resubscription_value> resubscription_value::make(const std::string& location,
                                                            const std::string& catalogue,
                                                            const std::string& rigid_name,
                                                            const std::string& version,
                                                            const std::string& version_type) {
  // The empty string fills the base version slot, which sits between version and version type; all
  // of these are plain strings, so the compiler would not notice a swap.
  return make(subscription_value(location, catalogue, rigid_name, version, std::string(), version_type));
}

shared_ptr<resubscription_value> resubscription_value::make(const subscription_value& subscription) {
  return shared_ptr<resubscription_value>(new resubscription_value(subscription));
}

std::ostream& resubscription_value::write_XML(std::ostream& out) const {
  out << "<value type=\"resubscription\">";
  subscription_.write_XML(out);
  return out << "</value>";
}

const std::string& resubscription_value::attribute_type() const { return resubscription_kind(); }

// newstyle_resubscription_value

newstyle_resubscription_value::newstyle_resubscription_value(const std::string& product_line,
                                                             const std::string& base_version,
                                                             const std::string& full_version)
    : product_line_(product_line), base_version_(base_version), full_version_(full_version) {}

shared_ptr<newstyle_resubscription_value> newstyle_resubscription_value::make(
    const std::string& product_line, const std::string& base_version, const std::string& full_version) {
  return shared_ptr<newstyle_resubscription_value>(
      new newstyle_resubscription_value(product_line, base_version, full_version));
}

std::ostream& newstyle_resubscription_value::write_XML(std::ostream& out) const {
  // Carries the same type as the older resubscription form; a reader of this XML can tell them
  // apart by the children, product_line here and warehouse there.
  return out << "<value type=\"resubscription\"><product_line>" << product_line_
             << "</product_line><base_version>" << base_version_ << "</base_version><full_version>"
             << full_version_ << "</full_version></value>";
}

std::string newstyle_resubscription_value::to_string() const {
  return product_line_ + attribute_text_separator + base_version_ + attribute_text_separator + full_version_;
}

std::string newstyle_resubscription_value::get_part(int index) const {
  // The index order differs from the text order. For L, 10 and 10.1 the text is "L : 10 : 10.1",
  // but part 1 is the full version 10.1 and part 2 the base version 10.
  return part_of(index, product_line_, full_version_, base_version_);
}

const std::string& newstyle_resubscription_value::attribute_type() const { return resubscription_kind(); }

// supplement_value

supplement_value::supplement_value(const std::string& location, const std::string& catalogue,
                                   const std::string& rigid_name, const std::string& version,
                                   const std::string& base_version, const std::string& version_type,
                                   const std::string& decode_path)
    : subscription_(location, catalogue, rigid_name, version, base_version, version_type),
      decode_path_(posix_decode_path(decode_path)) {}

// Copies the subscription, so a reader can go on changing its working one without affecting this
// value.
supplement_value::supplement_value(const subscription_value& subscription, const std::string& decode_path)
    : subscription_(subscription), decode_path_(posix_decode_path(decode_path)) {}

shared_ptr<supplement_value> supplement_value::make(const subscription_value& subscription,
                                                    const std::string& decode_path) {
  return shared_ptr<supplement_value>(new supplement_value(subscription, decode_path));
}

std::ostream& supplement_value::write_XML(std::ostream& out) const {
  out << "<value type=\"supplement\">";
  subscription_.write_XML(out);
  return out << "<decode_path>" << decode_path_ << "</decode_path></value>";
}

std::string supplement_value::to_string() const {
  // An empty version type shows up as two separators in a row before the path: version 1.0 with
  // path d/e ends in "1.0 :  : d/e".
  return subscription_.to_string() + attribute_text_separator + decode_path_;
}

const std::string& supplement_value::attribute_type() const { return supplement_kind(); }

}  // namespace bramble
