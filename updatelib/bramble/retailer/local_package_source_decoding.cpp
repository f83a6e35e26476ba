// The catalogue, version and decode operations of local_package_source.
#include <algorithm>
#include <vector>

#include "foundation/logger/Logger.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/decode_sinks.h"
#include "updatelib/bramble/retailer/file_decoder.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/supplements.h"

namespace {

using key_list = std::vector<bramble::qddsv2_product_key>;

// Walks the included products of a release: each one's supplements go into
// the folder its package has inside the parent's, decoded with the decoder
// when one is given, else through the advisor forms. A product that is
// already its own ancestor in the walk is skipped, so included products that
// name each other end; one reached along two paths is decoded in both places.
class supplement_decoder_from_product_key : public bramble::operation_on_included_product {
 public:
  // The source is held as a plain pointer and the release list by reference, so both must outlive
  // the walk. The keys, base path and ancestor list are the walker's own copies.
  supplement_decoder_from_product_key(const bramble::package_source* source,
                                      const bramble::shared_ptr<bramble::catalogue>& cat,
                                      const bramble::qddsv2_product_key& parent,
                                      const std::wstring& base_path,
                                      const bramble::product_release_list& releases,
                                      const bramble::decoder* entry_decoder, bramble::advisor* progress,
                                      key_list ancestors)
      : source_(source),
        catalogue_(cat),
        parent_(parent),
        base_path_(base_path),
        releases_(releases),
        decoder_(entry_decoder),
        progress_(progress),
        ancestors_(std::move(ancestors)) {}

  // Handles one included product and then descends into its own included products with a new
  // walker, so the recursion runs depth first and each level has its own parent, folder and
  // ancestor list.
  void operator()(const bramble::qddsv2_product_key& included) const override {
    // The direct parent is tested separately because ancestors_ holds only the keys above it. If A
    // includes B and B includes A, the walker under B has parent B and ancestors {A}, so A is
    // found and skipped. If A includes B and C, and both include D, neither path has D above it
    // and D is decoded twice.
    if (included == parent_ ||
        std::find(ancestors_.begin(), ancestors_.end(), included) != ancestors_.end()) {
      QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Not decoding %s %s: it includes itself",
                 utils::WideToNarrow(included.rigid_name).c_str(),
                 utils::WideToNarrow(included.version).c_str());
      return;
    }
    const bramble::shared_ptr<bramble::product_release> release =
        bramble::release_for_version(releases_, included);
    // A product with no matching release ends this branch only: nothing below it is visited, but
    // its siblings still are.
    if (!release) return;
    const std::wstring path =
        decode_path_of_package(*source_, *catalogue_, parent_, included, base_path_, releases_);
    // An empty path means there is no folder to decode into, so the product and everything it
    // includes are passed over.
    if (path.empty()) return;
    // Lacking supplements does not stop the descent, because products further down may have some
    // of their own.
    if (release->has_attribute("Supplements")) {
      if (decoder_ != nullptr) {
        decode_supplements(*release, path, *decoder_, progress_, *source_);
      } else {
        decode_supplements(*release, path, progress_, *source_);
      }
    }
    // The list is copied, not extended in place, so siblings handled later by this same walker do
    // not see each other as ancestors.
    key_list ancestors = ancestors_;
    ancestors.push_back(parent_);
    // The included product becomes the parent and its folder the new base path, so nested products
    // are placed relative to it and not to the original target.
    const supplement_decoder_from_product_key next(source_, catalogue_, included, path, releases_, decoder_,
                                                   progress_, std::move(ancestors));
    release->do_for_all_included_products(next);
  }

 private:
  const bramble::package_source* source_;
  bramble::shared_ptr<bramble::catalogue> catalogue_;
  bramble::qddsv2_product_key parent_;
  std::wstring base_path_;
  const bramble::product_release_list& releases_;
  const bramble::decoder* decoder_;
  bramble::advisor* progress_;
  key_list ancestors_;
};

}  // namespace

// Every call builds a new catalogue, so version lists parsed by one are not reused by the next;
// the MD5-named documents beneath them still come from this source's memory. The catalogue
// receives a plain pointer to this source and must not be used after it is gone.
bramble::shared_ptr<bramble::catalogue> local_package_source::catalogue(std::wstring catalogue_name) const {
  return bramble::shared_ptr<bramble::catalogue>(new local_catalogue(this, catalogue_name, catalogue_name));
}

bramble::package_version local_package_source::latest_version(const std::wstring& catalogue_name,
                                                              const std::wstring& package_name) const {
  // A negative version asks for the last listed entry with a non-zero major, which is the newest
  // only if the list is in that order.
  return latest_version(catalogue_name, package_name, -1);
}

bramble::package_version local_package_source::latest_version(const std::wstring& catalogue_name,
                                                              const std::wstring& package_name,
                                                              int version) const {
  const bramble::shared_ptr<bramble::catalogue> cat = catalogue(catalogue_name);
  // A starting value only: the lookup either overwrites it or throws when no version matches, so
  // 0, 0 is not a sign of a missing package.
  bramble::package_version result(0, 0);
  std::wstring attributes_name;
  cat->version_entry(cat->product_entry(package_name), result, attributes_name, version);
  return result;
}

// The form that the others end in: it resolves the package name and version to a package, expands
// that into a list of entries and hands them to the decoder in list order.
void local_package_source::decode_package(const bramble::catalogue& cat, const std::wstring& package_name,
                                          int version, const std::wstring& target_path,
                                          const bramble::decoder& entry_decoder,
                                          const bramble::filter_list& exclusions,
                                          const bramble::filter_list& inclusions) const {
  bramble::package_version found(0, 0);
  std::wstring attributes_name;
  const std::wstring package =
      cat.version_entry(cat.product_entry(package_name), found, attributes_name, version);
  bramble::contents_list entries;
  // The whole list is built before the first entry is decoded, so a failure while listing happens
  // before the decoder has been called. A failure in the decoder itself leaves the earlier entries
  // decoded.
  cat.decode_file_list(package, target_path, entries, exclusions, inclusions);
  for (const auto& entry : entries) entry_decoder(entry);
}

void local_package_source::decode_package(const std::wstring& catalogue_name,
                                          const std::wstring& package_name, int version,
                                          const std::wstring& target_path, bramble::advisor* progress,
                                          const bramble::filter_list& exclusions,
                                          const bramble::filter_list& inclusions) const {
  const bramble::shared_ptr<bramble::catalogue> cat = catalogue(catalogue_name);
  // The sink is declared before the decoder that is given it, so it is destroyed after it. The
  // root is read from the stream source at this point, so a source rebound earlier is the one
  // used.
  file_decode_sink_source sink;
  const file_decoder entry_decoder(this, progress, sink, get_stream_source()->root());
  decode_package(*cat, package_name, version, target_path, entry_decoder, exclusions, inclusions);
}

// Decodes a release in three stages: its own package, its supplements, then those of its included
// products. The caller chooses the supplement decoder; null selects the overloads that work from
// the advisor alone.
void local_package_source::decode_release(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                                          const std::wstring& version, const std::wstring& base_version,
                                          const std::wstring& target_path,
                                          const bramble::decoder& entry_decoder,
                                          const bramble::decoder* supplement_decoder,
                                          bramble::advisor* progress, const bramble::filter_list& exclusions,
                                          const bramble::filter_list& inclusions) const {
  const std::array<std::wstring, 4> release_key = {catalogue_name, rigid_name, version, base_version};
  // All four strings must match, so the same product in another version may still be decoded
  // inside this one. A repeat returns quietly and the outer decode carries on.
  if (std::find(decoding_.begin(), decoding_.end(), release_key) != decoding_.end()) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Not decoding %s %s inside itself again",
               utils::WideToNarrow(rigid_name).c_str(), utils::WideToNarrow(version).c_str());
    return;
  }
  decoding_.push_back(release_key);
  // Removes the entry on every way out, including the exceptions and early return below. Without
  // it, a failed decode would leave its key behind and later requests for the same release would
  // be skipped as if nested. Nested calls finish first, so the last element is the one this call
  // pushed.
  struct leave {
    std::vector<std::array<std::wstring, 4>>& walk;
    ~leave() { walk.pop_back(); }
  } on_exit{decoding_};

  const bramble::shared_ptr<bramble::catalogue> cat = catalogue(catalogue_name);
  bramble::product_release_list releases;
  // The full release list is needed because both the key conversion and the walk over included
  // products search it. It lives in this function, and the walkers refer to it without copying.
  cat->get_all_product_releases(releases);
  const bramble::qddsv2_product_key key(rigid_name, version, base_version, L"");
  const bramble::qddsv1_product_key version_one = bramble::qdds2_to_qdds1_version_conversion(releases, key);
  // A major of zero is treated as a failed conversion, so a release whose real major is 0 cannot
  // be decoded through this form.
  if (version_one.major == 0) {
    throw bramble::detailed_exception(
        "Decode fail getting QDDS1 key from QDDS2 key.",
        bramble::detailed_exception::wdetails_type{{"Product", rigid_name}, {"Version", version}});
  }
  const bramble::shared_ptr<bramble::product_release> release = bramble::release_for_version(releases, key);
  // A supplement that would land outside the target stops the decode before
  // any file is written.
  if (release) check_supplement_paths(*release, target_path);
  // The package is looked up by rigid name and the converted major: a key that converts to major 3
  // decodes the entry listed with major 3.
  decode_package(*cat, rigid_name, version_one.major, target_path, entry_decoder, exclusions, inclusions);
  // Without a release record the package alone is decoded, and the call still succeeds.
  if (!release) return;

  if (supplement_decoder != nullptr) {
    decode_supplements(*release, target_path, *supplement_decoder, progress, *this);
  } else {
    decode_supplements(*release, target_path, progress, *this);
  }
  // The walk starts with the release itself as parent and no ancestors. The first level down then
  // carries this key as its ancestor, which is how a loop back to the starting release is caught.
  const supplement_decoder_from_product_key walker(this, cat, key, target_path, releases, supplement_decoder,
                                                   progress, {});
  release->do_for_all_included_products(walker);
}

void local_package_source::decode_package(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                                          const std::wstring& version, const std::wstring& base_version,
                                          const std::wstring& target_path,
                                          const bramble::decoder& entry_decoder, bramble::advisor* progress,
                                          const bramble::filter_list& exclusions,
                                          const bramble::filter_list& inclusions) const {
  // The caller's decoder is passed twice, so supplements at every depth go through it as well as
  // the package's own files.
  decode_release(catalogue_name, rigid_name, version, base_version, target_path, entry_decoder,
                 &entry_decoder, progress, exclusions, inclusions);
}

void local_package_source::decode_package(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                                          const std::wstring& version, const std::wstring& base_version,
                                          const std::wstring& target_path, bramble::advisor* progress,
                                          const bramble::filter_list& exclusions,
                                          const bramble::filter_list& inclusions) const {
  file_decode_sink_source sink;
  const file_decoder entry_decoder(this, progress, sink, get_stream_source()->root());
  // The file decoder built here serves the main package only. The null makes supplements take the
  // advisor overloads, which do not receive this decoder or its sink.
  decode_release(catalogue_name, rigid_name, version, base_version, target_path, entry_decoder, nullptr,
                 progress, exclusions, inclusions);
}

// Runs an ordinary package decode with a decoder that is also given the file name. The package is
// still listed in full, and the exclusions and inclusions are applied to that listing, so a file
// they remove never reaches the decoder.
void local_package_source::decode_single_file(const std::wstring& file_name,
                                              const std::wstring& catalogue_name,
                                              const std::wstring& package_name, int version,
                                              const std::wstring& target_path, bramble::advisor* progress,
                                              const bramble::filter_list& exclusions,
                                              const bramble::filter_list& inclusions) const {
  const bramble::shared_ptr<bramble::catalogue> cat = catalogue(catalogue_name);
  file_decode_sink_source sink;
  const filtering_file_decoder entry_decoder(file_name, this, progress, sink, get_stream_source()->root());
  decode_package(*cat, package_name, version, target_path, entry_decoder, exclusions, inclusions);
}

// Differs from decode_single_file in its sink, which is built over the caller's stream. That
// stream must stay valid for the whole call, and target_path is still needed to build the entry
// list.
void local_package_source::decode_single_file_to_stream(const std::wstring& file_name, std::ostream& out,
                                                        const std::wstring& catalogue_name,
                                                        const std::wstring& package_name, int version,
                                                        const std::wstring& target_path,
                                                        bramble::advisor* progress,
                                                        const bramble::filter_list& exclusions,
                                                        const bramble::filter_list& inclusions) const {
  const bramble::shared_ptr<bramble::catalogue> cat = catalogue(catalogue_name);
  stream_decode_sink_source sink(out);
  const filtering_file_decoder entry_decoder(file_name, this, progress, sink, get_stream_source()->root());
  decode_package(*cat, package_name, version, target_path, entry_decoder, exclusions, inclusions);
}
