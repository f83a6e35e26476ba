/*
 * Turns the XML events inside Attribute elements into product attributes with typed values. The
 * start of an Attribute chooses a value handler by the attribute's name; events up to its end are
 * forwarded to that handler, which adds a value whenever one of its value elements closes. The
 * handler shares the attribute object with the outer parser, which puts it into the set at the end
 * tag. Text may arrive in pieces, so handlers append it and use it only when an element ends.
 */
#include "updatelib/bramble/retailer/attribute_XML_handler.h"

#include <algorithm>
#include <array>

#include "updatelib/QUL/TextConversion.h"

namespace bramble {

namespace {

std::string narrow_attribute(const XML_attributes& attributes, const wchar_t* name) {
  return utils::WideToNarrow(find_attribute(attributes, name));
}

// The value handler for an attribute of this name.
shared_ptr<XML_handler> value_handler_for(const std::string& name,
                                          const shared_ptr<product_attribute>& attribute) {
  // The names are compared exactly, and two differ by one letter: Resubscription reads
  // SubscriptionSpec elements, while Resubscriptions reads a list of Resubscription elements. A
  // name not listed here falls through to the simple values.
  if (name == "Resubscription") return shared_ptr<XML_handler>(new resubscription_XML_handler(attribute));
  if (name == "Supplements") return shared_ptr<XML_handler>(new supplement_XML_handler(attribute));
  if (name == "Resubscriptions")
    return shared_ptr<XML_handler>(new newstyle_resubscription_XML_handler(attribute));
  if (name == "ReleaseTags") return shared_ptr<XML_handler>(new release_tag_XML_handler(attribute));
  return shared_ptr<XML_handler>(new simple_value_XML_handler(attribute));
}

}  // namespace

}  // namespace bramble

// Exact, case-sensitive match. The simple value handler counts nesting with it, so a name added
// here stops being counted as a foreign element and starts producing values.
bool is_simple_value(const std::wstring& element) {
  static const std::array<const wchar_t*, 10> names = {
      L"Str1024", L"Enum",       L"Feature", L"Lifestage", L"Platform",
      L"Role",    L"TargetType", L"QAVLine", L"Name",      L"VersionNumber"};
  return std::any_of(names.begin(), names.end(), [&](const wchar_t* name) { return element == name; });
}

namespace bramble {

// attribute_XML_handler

void attribute_XML_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  if (name == L"Attribute") {
    // A nested "Attribute" replaces the open one, whose end then finds none.
    current_attribute_ = shared_ptr<product_attribute>(
        new product_attribute(narrow_attribute(attributes, L"name"), shared_ptr<dictionary>()));
    // The handler gets the same shared attribute, so the values it adds are there when the end tag
    // stores it.
    current_handler_ = value_handler_for(current_attribute_->name(), current_attribute_);
    return;
  }
  if (handling_values()) current_handler_->start_element(name, attributes);
}

void attribute_XML_handler::character_data(const std::string& text) {
  if (handling_values()) current_handler_->character_data(text);
}

void attribute_XML_handler::end_element(const std::wstring& name) {
  if (name == L"Attribute") {
    // Stored only now, when the values are complete. An attribute that received no value is stored
    // as well.
    if (current_attribute_) set_.add(*current_attribute_);
    current_attribute_ = shared_ptr<product_attribute>();
    current_handler_ = shared_ptr<XML_handler>();
    return;
  }
  if (handling_values()) current_handler_->end_element(name);
}

// simple_value_XML_handler

void simple_value_XML_handler::start_element(const std::wstring& name, const XML_attributes&) {
  if (is_simple_value(name)) {
    in_value_ = true;
    text_.clear();
  } else {
    ++other_elements_;
  }
}

void simple_value_XML_handler::character_data(const std::string& text) {
  // Only text directly inside a value counts. In <Name><X>a</X>b</Name> the counter is 1 while "a"
  // arrives, so it is skipped, and the value becomes "b".
  if (in_value_ && other_elements_ == 0) text_ += text;
}

void simple_value_XML_handler::end_element(const std::wstring& name) {
  if (is_simple_value(name)) {
    // A value element inside a foreign element adds nothing. An empty one at the top adds an empty
    // value, since its start cleared the text.
    if (other_elements_ == 0) {
      attribute_->add(simple_value::make(text_));
      text_.clear();
    }
    in_value_ = false;
  } else {
    // Balances the increment at the start tag, so the counter is back at 0 once the foreign
    // elements have closed.
    --other_elements_;
  }
}

// release_tag_XML_handler

void release_tag_XML_handler::start_element(const std::wstring& name, const XML_attributes&) {
  if (name == L"Enum" || name == L"BaseVersion" || name == L"Tag" || name == L"Label") in_field_ = true;
}

void release_tag_XML_handler::character_data(const std::string& text) {
  if (in_field_) text_ += text;
}

void release_tag_XML_handler::end_element(const std::wstring& name) {
  // The field is stored before the record check below, because Enum is both: <Enum>T</Enum> sets
  // the tag to T and at once adds a value with an empty base version and label. A ReleaseTag
  // gathers its fields first and adds one value when it closes.
  if (in_field_) {
    if (name == L"BaseVersion") {
      base_version_ = text_;
    } else if (name == L"Tag" || name == L"Enum") {
      tag_ = text_;
    } else if (name == L"Label") {
      label_ = text_;
    }
    // Start tags don't clear the text, so it has to be emptied here or the next field would begin
    // with this one's text.
    text_.clear();
    in_field_ = false;
  }
  if (name == L"ReleaseTag" || name == L"Enum") {
    attribute_->add(release_tag_value::make(base_version_, tag_, label_));
    // Cleared so that a following ReleaseTag without, say, a Label doesn't take over this one's.
    base_version_.clear();
    tag_.clear();
    label_.clear();
  }
}

// subscription_XML_handler

void subscription_XML_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  if (name == L"SubscriptionSpec") {
    in_spec_ = true;
  } else if (in_spec_) {
    // Collecting begins with the first child, so text between the SubscriptionSpec tag and that
    // child is ignored.
    collecting_ = true;
    // Attributes come only with the start tag, so the type is kept until the closing
    // SubscriptionSpec builds the value.
    if (name == L"VersionSpec") version_type_ = narrow_attribute(attributes, L"type");
  }
}

void subscription_XML_handler::character_data(const std::string& text) {
  if (collecting_) text_ += text;
}

void subscription_XML_handler::end_element(const std::wstring& name) {
  if (!collecting_) return;
  if (name == L"SubscriptionSpec") {
    target_ =
        subscription_value(repository_, warehouse_, rigid_name_, version_spec_, base_version_, version_type_);
    in_spec_ = false;
    collecting_ = false;
  } else if (name == L"Repository") {
    // Assigned, not appended: of several Repository elements the last one counts, whereas a
    // supplement keeps them all.
    repository_ = text_;
  } else if (name == L"Warehouse") {
    warehouse_ = text_;
  } else if (name == L"RigidName") {
    rigid_name_ = text_;
  } else if (name == L"VersionSpec") {
    version_spec_ = text_;
  }
  text_.clear();
}

// resubscription_XML_handler

void resubscription_XML_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  subscription_handler_.start_element(name, attributes);
}

void resubscription_XML_handler::character_data(const std::string& text) {
  subscription_handler_.character_data(text);
}

void resubscription_XML_handler::end_element(const std::wstring& name) {
  // The inner handler must go first, since it is the closing SubscriptionSpec that builds the
  // subscription added on the next line.
  subscription_handler_.end_element(name);
  if (name == L"SubscriptionSpec") attribute_->add(resubscription_value::make(working_));
}

// newstyle_resubscription_XML_handler

void newstyle_resubscription_XML_handler::start_element(const std::wstring& name, const XML_attributes&) {
  if (name == L"ProductLine" || name == L"BaseVersion" || name == L"FullVersion") in_field_ = true;
}

void newstyle_resubscription_XML_handler::character_data(const std::string& text) {
  if (in_field_) text_ += text;
}

void newstyle_resubscription_XML_handler::end_element(const std::wstring& name) {
  if (in_field_) {
    if (name == L"ProductLine") {
      product_line_ = text_;
    } else if (name == L"BaseVersion") {
      base_version_ = text_;
    } else if (name == L"FullVersion") {
      full_version_ = text_;
    }
    text_.clear();
    in_field_ = false;
  }
  // The value is built when the enclosing element closes, so its three fields may come in any
  // order, and one Attribute can yield several values.
  if (name == L"Resubscription") {
    attribute_->add(newstyle_resubscription_value::make(product_line_, base_version_, full_version_));
  }
}

// supplement_XML_handler

void supplement_XML_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  // Set before the check below, so the Supplement tag itself passes it and clears leftover text.
  if (name == L"Supplement") in_supplement_ = true;
  if (!in_supplement_) return;
  // Every start tag inside a supplement drops the text so far, so whitespace between elements
  // doesn't get into the next field.
  text_.clear();
  if (name == L"VersionSpec") version_type_ = narrow_attribute(attributes, L"type");
}

void supplement_XML_handler::character_data(const std::string& text) {
  if (in_supplement_) text_ += text;
}

void supplement_XML_handler::end_element(const std::wstring& name) {
  if (!in_supplement_) return;
  if (name == L"DecodePath") {
    decode_path_ = text_;
  } else if (name == L"Repository") {
    repositories_.push_back(text_);
  } else if (name == L"Warehouse") {
    warehouse_ = text_;
  } else if (name == L"ProductLine") {
    product_line_ = text_;
  } else if (name == L"BaseVersion") {
    base_version_ = text_;
  } else if (name == L"Tag" || name == L"VersionNumber") {
    version_ = text_;
  } else if (name == L"Supplement") {
    working_ =
        subscription_value(repositories_, warehouse_, product_line_, version_, base_version_, version_type_);
    attribute_->add(supplement_value::make(working_, decode_path_));
    in_supplement_ = false;
    // Repositories are appended, so without this a second Supplement would list those of the first
    // as well.
    repositories_.clear();
  }
}

}  // namespace bramble
