// The answers to product queries: a value of the release by key, translated
// through the warehouse's dictionaries where the key has a category.
#include "updatelib/QU/PHandle.h"

namespace QU {

namespace {

// How a raw value becomes text: Long is used for a key without prefix, Short for "S_", and None
// for "R_", which gives the value untranslated.
enum class Translation { Long, Short, None };

// Where a key's value comes from.
enum class Source {
  // The first two values come from the handle itself, while Major and Minor are read from the
  // catalogue through releaseVersion, so its failure can reach the caller.
  RigidName,
  Version,
  Major,
  Minor,
  Single,          // the only value; empty when the attribute is missing
  SingleRequired,  // the only value; a missing attribute is a failure
  Text,            // value number index, as text
  Part0,
  Part1,
  Part2,
};

// One row of the key table. The attribute may be null only for the four sources that read no
// attribute, since valueOf passes it on unchecked for the others.
struct KeyRule {
  const char* key;
  Source source;
  const char* attribute;  // null: none
  const char* category;   // null: never translated
  bool indexZeroOnly;
};

// Keys stand here without "S_" or "R_", which are removed before the lookup. Several keys can
// share one attribute and differ only in the part they take, as the three ReleaseTags keys do.
constexpr KeyRule kRules[] = {
    {"Line", Source::RigidName, nullptr, nullptr, true},
    {"VersionId", Source::Version, nullptr, nullptr, true},
    {"Major", Source::Major, nullptr, nullptr, true},
    {"Minor", Source::Minor, nullptr, nullptr, true},
    {"Name", Source::Single, "Name", "Name", true},
    {"PublicationTime", Source::Single, "PublicationTime", nullptr, true},
    {"DefaultHomeFolder", Source::SingleRequired, "DefaultHomeFolder", nullptr, true},
    {"Features", Source::Text, "Features", "Features", false},
    {"Roles", Source::Text, "Roles", "Roles", false},
    {"TargetTypes", Source::Text, "TargetTypes", "TargetTypes", false},
    {"Platforms", Source::Text, "Platforms", "Platforms", false},
    {"ReleaseTagsBaseVersion", Source::Part0, "ReleaseTags", nullptr, false},
    {"ReleaseTagsTag", Source::Part1, "ReleaseTags", nullptr, false},
    {"ReleaseTagsLabel", Source::Part2, "ReleaseTags", "ReleaseTags", false},
    {"Lifestage", Source::Single, "Lifestage", "Lifestage", true},
    {"QAVLine", Source::Single, "QAVLine", "QAVLine", true},
    {"ResubscriptionsLine", Source::Part0, "Resubscriptions", "Line", false},
    {"ResubscriptionsVersion", Source::Part1, "Resubscriptions", nullptr, false},
    {"ResubscriptionsBaseVersion", Source::Part2, "Resubscriptions", nullptr, false},
};

const KeyRule* ruleFor(const std::string& key) {
  for (const auto& rule : kRules)
    if (key == rule.key) return &rule;
  return nullptr;
}

// Value number index of the attribute; null when there is none.
bramble::shared_ptr<bramble::attribute_value> valueAt(const bramble::product_release& release, const char* attribute,
                                                      int index) {
  // The negative test has to come before the cast to size_t further down, where -1 would turn into
  // a huge index.
  if (index < 0 || !release.has_attribute(attribute)) return {};
  bramble::product_attribute::value_vector values;
  release.attribute_from_name(attribute).copy_values(values);
  if (static_cast<std::size_t>(index) >= values.size()) return {};
  return values[static_cast<std::size_t>(index)];
}

std::string valueOf(const PHandle& product, const KeyRule& rule, const bramble::catalogue& catalogue,
                    const bramble::product_release& release, int index) {
  switch (rule.source) {
    case Source::RigidName:
      return product.rigidName();
    case Source::Version:
      return product.version();
    case Source::Major:
      return std::to_string(releaseVersion(catalogue, release).major);
    case Source::Minor:
      return std::to_string(releaseVersion(catalogue, release).minor);
    case Source::Single:
      // Asking first keeps a missing attribute from reaching attribute_from_name, so an optional
      // value comes back empty rather than failing.
      return release.has_attribute(rule.attribute) ? release.attribute_from_name(rule.attribute).single_value()
                                                   : std::string();
    case Source::SingleRequired:
      return release.attribute_from_name(rule.attribute).single_value();
    case Source::Text:
    case Source::Part0:
    case Source::Part1:
    case Source::Part2: {
      const auto value = valueAt(release, rule.attribute, index);
      if (!value) return {};
      if (rule.source == Source::Text) return value->to_string();
      // The part number is the distance from Part0, so the three Part enumerators must stay
      // adjacent and in order: "ReleaseTagsLabel" uses Part2 and takes part 2.
      return value->get_part(static_cast<int>(rule.source) - static_cast<int>(Source::Part0));
    }
  }
  return {};
}

std::string lookup(const bramble::dictionary_list& dictionaries, Translation translation, const std::string& category,
                   const std::string& value, const std::string& language) {
  // The dictionaries are asked in list order and the first non-empty text wins, so an earlier
  // dictionary overrides a later one.
  for (const auto& dictionary : dictionaries) {
    std::string text = translation == Translation::Short ? dictionary->lookup_short(category, value, language)
                                                         : dictionary->lookup_long(category, value, language);
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

std::string PHandle::queryProductMetadata(const bramble::dictionary_list& dictionaries,
                                          const bramble::catalogue& catalogue, const std::string& language,
                                          const bramble::product_release& release, const std::string& key,
                                          int index) const {
  Translation translation = Translation::Long;
  std::string name = key;
  // Only one prefix is removed: "S_R_Name" becomes "R_Name", which has no rule and gives the empty
  // text.
  if (name.starts_with("S_")) {
    translation = Translation::Short;
    name.erase(0, 2);
  } else if (name.starts_with("R_")) {
    translation = Translation::None;
    name.erase(0, 2);
  }
  const KeyRule* rule = ruleFor(name);
  // An unknown key and an index a single-valued key can't have both give empty text before the
  // release is touched, so "Name" with index 1 is empty, not a failure.
  if (rule == nullptr || (rule->indexZeroOnly && index != 0)) return {};
  const std::string value = valueOf(*this, *rule, catalogue, release, index);
  // Without a category or a language there is nothing to look up, so the raw value is the answer.
  if (translation == Translation::None || rule->category == nullptr || value.empty() || language.empty())
    return value;
  std::string text = lookup(dictionaries, translation, rule->category, value, language);
  // English is tried only after every dictionary failed for the requested language, and in the
  // same long or short form. If that fails too, the result is empty and not the raw value; a
  // caller who wants the raw value asks with "R_".
  if (text.empty()) text = lookup(dictionaries, translation, rule->category, value, "en");
  return text;
}

}  // namespace QU
