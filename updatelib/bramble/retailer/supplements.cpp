#include "updatelib/bramble/retailer/supplements.h"

#include <sstream>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/attribute_value.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/decode_document_handlers.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace bramble {

bool supplement_value_filter::operator()(const attribute_value& value) const {
  return dynamic_cast<const supplement_value*>(&value) != nullptr;
}

}  // namespace bramble

namespace {

std::wstring package_of(const bramble::catalogue& cat, const bramble::qddsv2_product_key& key,
                        const bramble::product_release_list& releases) {
  const bramble::qddsv1_product_key version_one = bramble::qdds2_to_qdds1_version_conversion(releases, key);
  bramble::package_version version(0, 0);
  std::wstring text;
  return cat.version_entry(cat.product_entry(version_one.line), version, text, version_one.major);
}

// The supplements of the release, each with its decode directory.
template <class Decode>
void for_each_supplement(const bramble::product_release& release, const std::wstring& base_path,
                         Decode decode) {
  bramble::product_attribute supplements("Supplements", bramble::shared_ptr<bramble::dictionary>());
  try {
    supplements = release.attribute_from_name("Supplements");
  } catch (const std::exception&) {
    return;  // a release without supplements
  }
  bramble::product_attribute::value_list values;
  supplements.filter_by(bramble::supplement_value_filter(), values);
  for (const auto& value : values) {
    const auto& supplement = static_cast<const bramble::supplement_value&>(*value);
    bramble::path directory(base_path);
    if (!supplement.decode_path().empty()) {
      const std::wstring relative =
          bramble_system::path_name_to_posix(utils::NarrowToWide(supplement.decode_path()));
      bramble::check_contained(directory, relative);
      directory.append(relative);
    }
    const bramble::qddsv2_product_key& key = supplement.subscription().product_key();
    decode(utils::NarrowToWide(supplement.subscription().catalogue()), key, directory.full_path());
  }
}

}  // namespace

std::wstring decode_path_of_package(const bramble::package_source& source, const bramble::catalogue& cat,
                                    const bramble::qddsv2_product_key& parent,
                                    const bramble::qddsv2_product_key& sub, const std::wstring& base_path,
                                    const bramble::product_release_list& releases) {
  const bramble::path base(base_path);
  decode_pair contents;
  std::list<decode_pair> sub_packages;
  decode_package_handler handler(base, contents, sub_packages, {}, {});
  XML_parser parser(handler, nullptr);

  const std::wstring document = package_of(cat, parent, releases) + L".xml";
  const bramble::shared_ptr<std::istream> stream = source.read_stream(bramble::file_location(document));
  if (!bramble::stream_ok(stream)) throw bramble::stream_exception(document);
  parser.read_and_parse_stream(*stream);

  const std::wstring wanted = package_of(cat, sub, releases);
  for (const auto& [directory, name] : sub_packages) {
    if (name != wanted) continue;
    check_decode_directory(base, directory);
    return directory.full_path();
  }
  return {};
}

void decode_supplements(const bramble::product_release& release, const std::wstring& base_path,
                        bramble::advisor* progress, const bramble::package_source& source) {
  for_each_supplement(
      release, base_path,
      [&](const std::wstring& catalogue, const bramble::qddsv2_product_key& key, const std::wstring& target) {
        source.decode_package(catalogue, key.rigid_name, key.version, key.base_version, target, progress, {},
                              {});
      });
}

void decode_supplements(const bramble::product_release& release, const std::wstring& base_path,
                        const bramble::decoder& entry_decoder, bramble::advisor* progress,
                        const bramble::package_source& source) {
  for_each_supplement(
      release, base_path,
      [&](const std::wstring& catalogue, const bramble::qddsv2_product_key& key, const std::wstring& target) {
        source.decode_package(catalogue, key.rigid_name, key.version, key.base_version, target, entry_decoder,
                              progress, {}, {});
      });
}

void check_supplement_paths(const bramble::product_release& release, const std::wstring& base_path) {
  for_each_supplement(release, base_path,
                      [](const std::wstring&, const bramble::qddsv2_product_key&, const std::wstring&) {});
}
