#pragma once

#include <string>

#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/decoder.h"
#include "updatelib/bramble/retailer/product_release.h"

namespace bramble {

// Keeps the values of a "Supplements" attribute.
class supplement_value_filter : public product_attribute::value_filter {
 public:
  bool operator()(const attribute_value& value) const override;
};

}  // namespace bramble

// Where the sub-package of the sub key decodes inside the package of the
// parent key: the full decode directory, or empty when the parent does not
// list it. The catalogue's look-ups and the reader's errors pass out; a
// missing parent document is bramble::stream_exception; a decode path that
// climbs above the base is refused (bramble::detailed_exception).
std::wstring decode_path_of_package(const bramble::package_source& source, const bramble::catalogue& cat,
                                    const bramble::qddsv2_product_key& parent,
                                    const bramble::qddsv2_product_key& sub, const std::wstring& base_path,
                                    const bramble::product_release_list& releases);

// Decodes every supplement of the release, in the attribute's value order,
// each with the source's decode_package into the base path extended by the
// supplement's decode path (back-slashes read as separators; a path that
// climbs above the base is refused). The first failure ends the call.
void decode_supplements(const bramble::product_release& release, const std::wstring& base_path,
                        bramble::advisor* progress, const bramble::package_source& source);
// Refuses, before anything is decoded, a supplement of the release whose
// decode path climbs above the base path.
void check_supplement_paths(const bramble::product_release& release, const std::wstring& base_path);
void decode_supplements(const bramble::product_release& release, const std::wstring& base_path,
                        const bramble::decoder& entry_decoder, bramble::advisor* progress,
                        const bramble::package_source& source);
