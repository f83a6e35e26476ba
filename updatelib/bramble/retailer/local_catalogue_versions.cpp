// The catalogue's version lists, product versions, attributes and releases.
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/attribute_XML_handler.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/read_and_parse_cdn_file.h"

// Returns a product's version list, downloading and parsing it on first use and answering from
// version_lists_ afterwards. The cache key is the product name, while the document path also uses
// the entry: product "abc" with entry "def" reads "abc/def.xml". Two entries that give the same
// product name therefore share whichever list was read first.
const version_info_list& local_catalogue::read_versions_for(const std::wstring& entry) const {
  const std::wstring product = product_name(entry);
  if (const auto found = version_lists_.find(product); found != version_lists_.end()) return found->second;

  const std::wstring document = product + L"/" + entry + L".xml";
  version_info_list versions;
  version_handler handler(versions);
  // Only a stream failure is turned into a version_file_exception naming the document; other
  // exceptions pass through unchanged. In both cases nothing has been cached yet, so the next call
  // tries the read again.
  try {
    read_and_parse_cdn_file(document, handler, *source_);
  } catch (const bramble::stream_exception&) {
    throw bramble::version_file_exception(document);
  }
  return version_lists_.emplace(product, std::move(versions)).first->second;
}

// Picks one version from a list. A major of zero or more asks for an exact match and takes the
// first; a negative one takes the last entry whose major is not zero. For majors 0, 3, 2 in that
// order, -1 gives 2, 3 gives 3, 0 gives the first entry and 5 gives null. The pointer refers into
// the list passed in, so it must not outlive that list.
const version_info* local_catalogue::get_version(const version_info_list& versions, int major) {
  const version_info* chosen = nullptr;
  for (const auto& version : versions) {
    if (major >= 0) {
      if (version.version.major == static_cast<std::uint32_t>(major)) return &version;
    } else if (version.version.major != 0) {
      chosen = &version;  // the last one wins, not the highest
    }
  }
  return chosen;
}

std::wstring local_catalogue::version_entry(const std::wstring& entry, bramble::package_version& version,
                                            std::wstring& attributes_name, int major) const {
  const version_info* found = get_version(read_versions_for(entry), major);
  // Thrown before either output is written, so the caller's version and attributes_name keep their
  // old values on failure.
  if (found == nullptr) throw bramble::version_exception(major, product_name(entry));
  version = found->version;
  attributes_name = found->attributes_name;
  return found->package_name;
}

void local_catalogue::available_versions(const std::wstring& entry, bramble::major_list& out) const {
  for (const auto& version : read_versions_for(entry)) out.push_back(static_cast<int>(version.version.major));
}

const bramble::version_entry_map& local_catalogue::entry_map() const {
  if (!version_entry_map_) {
    // The map is filled through a local pointer and stored only once complete, so a failure while
    // filling leaves version_entry_map_ unset and the next call starts again.
    bramble::shared_ptr<bramble::version_entry_map> map(new bramble::version_entry_map());
    bramble::initialise_from_catalogue(*this, *map);
    version_entry_map_ = map;
  }
  return *version_entry_map_;
}

// An unknown package name yields a default-constructed key, not an exception.
bramble::qddsv2_product_key local_catalogue::key_from_version_entry(const std::wstring& package_name) const {
  const bramble::qddsv2_product_key* key = entry_map().find(package_name);
  return key != nullptr ? *key : bramble::qddsv2_product_key();
}

void local_catalogue::add_product_version_to_attribute_set(bramble::local_attribute_set& set,
                                                           const std::wstring& rigid_name, int major) const {
  const std::wstring entry = product_entry(rigid_name);
  const version_info* version = get_version(read_versions_for(entry), major);
  if (version == nullptr) throw bramble::version_exception(major, rigid_name);

  if (!version->attributes_name.empty()) {
    // The document is parsed into a set of its own and merged afterwards, so a parse failure part
    // way through adds none of its attributes to the caller's set.
    bramble::local_attribute_set read;
    bramble::attribute_XML_handler handler(read);
    read_and_parse_md5(version->attributes_name, handler, *source_);
    for (const auto& attribute : read.attributes()) set.add(attribute.second);
  }

  bramble::package_version latest(-1, -1);
  std::wstring attributes_name;
  // Looks up the same entry and major again to get the version label. The list is already cached
  // by now, so nothing is inserted and the version pointer taken above stays usable below.
  version_entry(entry, latest, attributes_name, major);
  bramble::string_to_simple_value_iterator(set, "Line")(rigid_name);
  bramble::string_to_simple_value_iterator(set, "Version")(latest.label);
  bramble::string_to_simple_value_iterator(set, "MajorVersion")(utils::IntToString(major));
  bramble::string_to_simple_value_iterator(set, "PublicationTime")(version->updated);
}

void local_catalogue::for_each_product_version(
    const std::function<void(const std::wstring& rigid_name, int major)>& visit) const {
  bramble::name_list names;
  rigid_names(names);
  for (const auto& rigid_name : names) {
    const std::wstring entry = product_entry(rigid_name);
    bramble::major_list majors;
    // The catch covers reading the version list only. An exception from visit ends the whole walk,
    // which is why the callbacks in this file catch their own.
    try {
      available_versions(entry, majors);
    } catch (const std::exception&) {
      continue;  // a product whose version list fails contributes nothing
    }
    for (const int major : majors) visit(rigid_name, major);
  }
}

void local_catalogue::get_all_product_releases(bramble::product_release_list& out) const {
  // Fetched before the walk, so a failure to build the map reaches the caller and is not swallowed
  // version by version.
  const bramble::version_entry_map& map = entry_map();
  for_each_product_version([&](const std::wstring& rigid_name, int major) {
    bramble::shared_ptr<bramble::product_release> release;
    try {
      bramble::shared_ptr<bramble::local_attribute_set> set(new bramble::local_attribute_set());
      add_product_version_to_attribute_set(*set, rigid_name, major);
      release = bramble::shared_ptr<bramble::product_release>(new bramble::product_release());
      release->add_attribute_set(set);
    } catch (const std::exception&) {
      return;  // the version is skipped
    }
    std::list<bramble::qddsv2_product_key> included;
    try {
      bramble::get_included_products(map, bramble::qddsv1_product_key(rigid_name, major), *this, included);
    } catch (const std::exception&) {
      // the keys found before the failure stay
    }
    // Adding the release to the output comes last, so one whose included products cannot be added
    // is left out.
    try {
      release->add_included_products(included);
      out.push_back(release);
    } catch (const std::exception&) {
    }
  });
}

bramble::shared_ptr<bramble::attribute_set> local_catalogue::get_all_attributes() const {
  read_catalogue_document();
  bramble::shared_ptr<bramble::local_attribute_set> set(new bramble::local_attribute_set());
  // Dictionaries go into the shared set before any product version does.
  bramble::dictionary_list dictionaries;
  load_dictionaries(dictionaries);
  for (const auto& dictionary : dictionaries) set->add_dictionary(dictionary);

  for_each_product_version([&](const std::wstring& rigid_name, int major) {
    try {
      add_product_version_to_attribute_set(*set, rigid_name, major);
    } catch (const std::exception&) {
      // that version contributes nothing
    }
  });
  return set;
}
