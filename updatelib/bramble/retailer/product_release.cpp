/*
 * Answers attribute questions about one release and selects a release from a list by either kind
 * of product key. Selection narrows a copy of the list to the key's line, then decides by version
 * text, release tag or major number. The filters build a probe attribute and keep the releases
 * whose set contains it, so matching follows the rules of the attribute set.
 */
#include "updatelib/bramble/retailer/product_release.h"

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"

namespace bramble {

bool product_release::has_attribute(const std::string& name) const {
  return attributes_ && attributes_->has_attribute(name);
}

bool product_release::has_attribute(const product_attribute& attribute) const {
  return attributes_ && attributes_->has_attribute(attribute);
}

const product_attribute& product_release::attribute_from_name(const std::string& name) const {
  // A missing set reports the same message and detail as a missing attribute, so callers have one
  // failure to handle.
  if (!attributes_) throw detailed_exception("Attribute not found.", {{"Attribute", name}});
  return attributes_->attribute_by_name(name);
}

bool product_release::has_attribute_and_simple_value(const std::string& name, const std::string& text) const {
  // The probe holds one value, so the stored attribute may hold others too: a release with the
  // lines "QAV" and "QAW" matches either.
  product_attribute probe(name, shared_ptr<dictionary>());
  probe.add(simple_value::make(text));
  return has_attribute(probe);
}

qddsv1_product_key product_release::qdds1_product_key() const {
  // The line is read first, so when both attributes are missing the exception names "Line".
  const std::string line = attribute_from_name("Line").single_value();
  return qddsv1_product_key(line, attribute_from_name("MajorVersion").single_value());
}

void product_release::do_for_all_included_products(const operation_on_included_product& operation) const {
  for (const auto& key : included_products_) operation(key);
}

std::ostream& product_release::write_to_stream_as_XML(std::ostream& out) const {
  out << "<release>";
  if (attributes_) attributes_->write_to_stream_as_XML(out);
  if (!included_products_.empty()) {
    out << "<included_products>";
    for (const auto& key : included_products_) key.write_to_stream_as_XML(out);
    out << "</included_products>";
  }
  return out << "</release>";
}

namespace {

// Keeps the releases for which keep() holds (never an empty pointer); the
// list changes only at the end, so a throwing predicate leaves it as it was.
template <class Predicate>
void keep_releases(product_release_list& releases, Predicate keep) {
  product_release_list kept;
  for (const auto& release : releases) {
    // The pointer is tested first because keep() takes a reference to the release.
    if (release && keep(*release)) kept.push_back(release);
  }
  releases.swap(kept);
}

shared_ptr<product_release> first_or_empty(const product_release_list& releases) {
  return releases.empty() ? shared_ptr<product_release>() : releases.front();
}

}  // namespace

void filter_product_release_set(product_release_list& releases, const std::string& name,
                                const std::string& text) {
  keep_releases(releases, [&](const product_release& release) {
    return release.has_attribute_and_simple_value(name, text);
  });
}

void filter_product_release_set_by_release_tag(product_release_list& releases,
                                               const qddsv2_product_key& key) {
  // The key's line and version type are not looked at, so a caller that wants one line must filter
  // by it beforehand.
  product_attribute probe("ReleaseTags", shared_ptr<dictionary>());
  probe.add(
      release_tag_value::make(utils::WideToNarrow(key.base_version), utils::WideToNarrow(key.version), ""));
  keep_releases(releases, [&](const product_release& release) { return release.has_attribute(probe); });
}

shared_ptr<product_release> release_for_version(const product_release_list& releases,
                                                const qddsv2_product_key& key) {
  // This copies the pointers, not the releases: the caller's list keeps its entries and the result
  // is one of its own objects.
  product_release_list line = releases;
  filter_product_release_set(line, "Line", utils::WideToNarrow(key.rigid_name));

  // A matching version text wins over a release tag of the same name.
  product_release_list versions = line;
  // Filtering a second copy leaves the line's releases intact for the release tag step below.
  filter_product_release_set(versions, "Version", utils::WideToNarrow(key.version));
  if (!versions.empty()) return versions.front();

  filter_product_release_set_by_release_tag(line, key);
  return first_or_empty(line);
}

shared_ptr<product_release> release_for_version(const product_release_list& releases,
                                                const qddsv1_product_key& key) {
  product_release_list line = releases;
  filter_product_release_set(line, "Line", utils::WideToNarrow(key.line));

  if (key.major == qddsv1_product_key::latest_major) {
    shared_ptr<product_release> latest;
    // Starting at -1 with a strict comparison rules out negative majors and keeps the first of
    // equals: for 3, 5, 5 the second release is chosen.
    std::int32_t highest = -1;
    for (const auto& release : line) {
      // This throws when a release of the line lacks a single "MajorVersion", even if another has
      // a higher one. Empty pointers were already dropped by the line filter.
      const std::int32_t major = release->qdds1_product_key().major;
      if (major > highest) {
        latest = release;
        highest = major;
      }
    }
    return latest;
  }

  // The major is matched as text, so key 7 looks for "7" and does not find a release that says
  // "07".
  filter_product_release_set(line, "MajorVersion", utils::IntToString(key.major));
  return first_or_empty(line);
}

qddsv1_product_key qdds2_to_qdds1_version_conversion(const product_release_list& releases,
                                                     const qddsv2_product_key& key) {
  const auto release = release_for_version(releases, key);
  // The 0 keeps this result apart from latest_major, which would select the highest release if the
  // key were used again.
  return release ? release->qdds1_product_key() : qddsv1_product_key(std::wstring(), 0);
}

}  // namespace bramble
