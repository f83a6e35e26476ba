/*
 * Implements a package source that can be written to as well as read. Reading operations go to
 * local_package_source, and writing ones to the stream source it holds. Copying a package asks the
 * catalogue for its files, drops those already present and fetches the rest; the metadata copy and
 * the download size apply the same presence rule. purge() works from the opposite side, gathering
 * every name the catalogue still needs and erasing the other stored files. The two package copies
 * and purge() hold lock_ for their whole run, while the smaller operations they call do not take
 * it.
 */
#include "updatelib/bramble/retailer/file_package_source.h"

#include <algorithm>
#include <set>

#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/copy_file.h"
#include "updatelib/bramble/retailer/file_stream_source.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/retry.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/bramble/retailer/temp_file.h"
#include "updatelib/bramble/retailer/tree_walk.h"

namespace {

// Where a file of the product counts as present.
bramble::folder_list presence_folders(const std::wstring& package_name) {
  // The list depends on the package, so a file held only in another package's folder is not found
  // through it.
  return {L"", L"catalogue", package_name};
}

// One attempt at copying one file, for retry().
class copy_attempt : public IRetryObject {
 public:
  // Only references are kept, so the copier and the file must outlive the attempt.
  copy_attempt(const copy_file& copy, const bramble::file_to_sync& file) : copy_(copy), file_(file) {}
  // Nothing is returned, so a failed copy can show itself only by throwing.
  void operator()() override { copy_(file_); }

 private:
  const copy_file& copy_;
  const bramble::file_to_sync& file_;
};

}  // namespace

// The hook goes straight into the new stream source, which the base then shares ownership of.
file_package_source::file_package_source(const wchar_t* location, const wchar_t* extra,
                                         bramble::stream_open_hook* hook)
    : local_package_source(bramble::shared_ptr<stream_source>(
          new file_stream_source(location, extra, open_read_stream, hook))) {}

file_package_source::file_package_source(const bramble::shared_ptr<stream_source>& source)
    : local_package_source(source) {}

// The package source operations, the same through either base.

std::wstring file_package_source::name() const { return local_package_source::name(); }
std::wstring file_package_source::log_name() const { return local_package_source::log_name(); }
// Naming the base matters in these forwarders: an unqualified call would find this class's own
// method again and recurse without end.
bramble::package_version file_package_source::latest_version(const std::wstring& c,
                                                             const std::wstring& p) const {
  return local_package_source::latest_version(c, p);
}
bramble::package_version file_package_source::latest_version(const std::wstring& c, const std::wstring& p,
                                                             int v) const {
  return local_package_source::latest_version(c, p, v);
}
// Does nothing, and makes no call to the advisor it is given.
void file_package_source::synchronise_upstream(const std::wstring&, unsigned int,
                                               bramble::upstream_sync_advisor*) const {}
void file_package_source::decode_package(const bramble::catalogue& c, const std::wstring& p, int v,
                                         const std::wstring& t, const bramble::decoder& d,
                                         const bramble::filter_list& e, const bramble::filter_list& i) const {
  local_package_source::decode_package(c, p, v, t, d, e, i);
}
void file_package_source::decode_package(const std::wstring& c, const std::wstring& p, int v,
                                         const std::wstring& t, bramble::advisor* a,
                                         const bramble::filter_list& e, const bramble::filter_list& i) const {
  local_package_source::decode_package(c, p, v, t, a, e, i);
}
void file_package_source::decode_package(const std::wstring& c, const std::wstring& r, const std::wstring& v,
                                         const std::wstring& b, const std::wstring& t,
                                         const bramble::decoder& d, bramble::advisor* a,
                                         const bramble::filter_list& e, const bramble::filter_list& i) const {
  local_package_source::decode_package(c, r, v, b, t, d, a, e, i);
}
void file_package_source::decode_package(const std::wstring& c, const std::wstring& r, const std::wstring& v,
                                         const std::wstring& b, const std::wstring& t, bramble::advisor* a,
                                         const bramble::filter_list& e, const bramble::filter_list& i) const {
  local_package_source::decode_package(c, r, v, b, t, a, e, i);
}
void file_package_source::decode_single_file(const std::wstring& f, const std::wstring& c,
                                             const std::wstring& p, int v, const std::wstring& t,
                                             bramble::advisor* a, const bramble::filter_list& e,
                                             const bramble::filter_list& i) const {
  local_package_source::decode_single_file(f, c, p, v, t, a, e, i);
}
void file_package_source::decode_single_file_to_stream(const std::wstring& f, std::ostream& o,
                                                       const std::wstring& c, const std::wstring& p, int v,
                                                       const std::wstring& t, bramble::advisor* a,
                                                       const bramble::filter_list& e,
                                                       const bramble::filter_list& i) const {
  local_package_source::decode_single_file_to_stream(f, o, c, p, v, t, a, e, i);
}
bramble::shared_ptr<bramble::catalogue> file_package_source::catalogue(std::wstring c) const {
  return local_package_source::catalogue(std::move(c));
}
void file_package_source::catalogues(std::wstring c,
                                     std::vector<bramble::shared_ptr<bramble::catalogue>>& out) const {
  local_package_source::catalogues(std::move(c), out);
}
bramble::shared_ptr<std::istream> file_package_source::read_stream(const bramble::file_location& l) const {
  return local_package_source::read_stream(l);
}
std::wstring file_package_source::MD5(const bramble::file_location& l) const {
  return local_package_source::MD5(l);
}
// Erases the file, so that a later copy finds it missing and fetches it again. A failure comes
// back as false and does not throw, which lets a decoder go on to report its own digest error.
bool file_package_source::mark_bad_file(const bramble::file_location& location) const {
  try {
    erase(location.location());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
void file_package_source::refresh() {}
void file_package_source::set_stream_open_hook(bramble::stream_open_hook* h) {
  local_package_source::set_stream_open_hook(h);
}
void file_package_source::provide_source_specific_data(const bramble::source_specific_data* d) {
  local_package_source::provide_source_specific_data(d);
}
std::string file_package_source::get_customer_specific_data() const {
  return local_package_source::get_customer_specific_data();
}
bool file_package_source::is_customer_specific_data_signed() const {
  return local_package_source::is_customer_specific_data_signed();
}
void file_package_source::setAdvisor(bramble::advisor* a) { local_package_source::setAdvisor(a); }

// The writable operations.

void file_package_source::remove_existing(std::list<bramble::file_to_sync>& files,
                                          const bramble::folder_list& folders) const {
  // Presence is judged by base name; the size listed in the catalogue is not passed on and plays
  // no part.
  files.remove_if([&](const bramble::file_to_sync& file) { return exists(file.base_name(), folders); });
}

// This and the operations below pass names on unchanged, leaving their handling to the stream
// source.
bramble::shared_ptr<std::ostream> file_package_source::write_stream(const std::wstring& name) const {
  return get_stream_source()->write_stream(name);
}

std::wstring file_package_source::file_name(const std::wstring& name) const {
  return get_stream_source()->file_name(name);
}

bool file_package_source::exists(const std::wstring& name, const bramble::folder_list& folders) const {
  return get_stream_source()->exists(name, folders);
}

void file_package_source::file_list(const std::wstring& folder, std::list<std::wstring>& files) const {
  get_stream_source()->file_list(folder, files);
}

void file_package_source::erase(const std::list<std::wstring>& file_names) const {
  get_stream_source()->erase(file_names);
}

void file_package_source::erase(const std::wstring& name) const { get_stream_source()->erase(name); }

void file_package_source::rename(const std::wstring& old_name, const std::wstring& new_name) const {
  get_stream_source()->rename(old_name, new_name);
}

// Returns the package's files, after the filters, that are in none of the presence folders. It
// takes no lock itself, so a caller that will act on the result should already hold it.
std::list<bramble::file_to_sync> file_package_source::missing_files(
    const bramble::catalogue& cat, const std::wstring& package_name, int version,
    const bramble::filter_list& exclusions, const bramble::filter_list& inclusions,
    std::list<bramble::file_to_sync>* whole_list) const {
  std::list<bramble::file_to_sync> files;
  cat.package_file_list(package_name, version, files, exclusions, inclusions);
  // Copied before the trimming below, so the caller gets the whole package, including files
  // already stored.
  if (whole_list != nullptr) *whole_list = files;
  remove_existing(files, presence_folders(package_name));
  return files;
}

// Fetches what the package lacks. When a copy fails, the files already fetched stay, and a
// repeated call goes on from there because presence is worked out afresh.
void file_package_source::copy_package_from(const bramble::catalogue& cat, const std::wstring& package_name,
                                            int version, const bramble::package_source& from,
                                            bramble::advisor* progress,
                                            const bramble::filter_list& exclusions,
                                            const bramble::filter_list& inclusions,
                                            std::list<bramble::file_to_sync>* files,
                                            bramble::advisor* filter) const {
  // Held through the whole transfer, retries included, so a purge cannot erase files while they
  // are being gathered.
  platform::MutexLock hold(lock_);
  // A folder that cannot be made is not reported here: the writes fail.
  bramble_system::make_directory(get_stream_source()->root());
  // Comes after the root, since the package folder is made beneath it.
  bramble::create_tree_folder(bramble::path(get_stream_source()->root()), package_name);
  // Worked out under the lock, so another copy through this source cannot change the answer before
  // the files are fetched.
  const std::list<bramble::file_to_sync> missing =
      missing_files(cat, package_name, version, exclusions, inclusions, files);

  std::uint64_t total = 0;
  for (const auto& file : missing) {
    // This first pass asks the filter with the largest unsigned long in place of a size, and the
    // copying pass asks again with the real one. The filter has to answer the same both times for
    // the total to be right: of files of 10, 20 and 30 bytes with the second refused, the total is
    // 40.
    if (filter == nullptr || filter->start_file(file.base_name(), static_cast<unsigned long>(-1)))
      total = file.add_size_to(total);
  }
  // Needs the finished total, which is why the sizes are added up in a pass of their own.
  download_guard download(progress, total);
  try {
    const copy_file copy(&from, this, progress, true);
    for (const auto& file : missing) {
      // Adding the file's size to zero yields the size alone.
      if (filter != nullptr && !filter->start_file(file.base_name(), file.add_size_to(0))) continue;
      copy_attempt attempt(copy, file);
      // Every file gets its own count of 5, so trouble with one does not use up the chances of the
      // next.
      retry(attempt, 5);
    }
  } catch (std::exception& error) {
    // The guard is told first, then the same exception goes on to the caller with its type intact.
    download.handle_download_exception(error);
    throw;
  }
}

// Fetches the package's files other than payloads. There is no advisor and no retry, so the first
// copy that throws ends the call.
void file_package_source::copy_package_metadata_from(const bramble::catalogue& cat,
                                                     const std::wstring& package_name, int version,
                                                     const bramble::package_source& from,
                                                     const bramble::filter_list& exclusions,
                                                     const bramble::filter_list& inclusions) const {
  platform::MutexLock hold(lock_);
  bramble::create_tree_folder(bramble::path(get_stream_source()->root()), package_name);
  std::list<bramble::file_to_sync> files;
  cat.package_file_list(package_name, version, files, exclusions, inclusions);
  // The dot is part of the ending: "x.dat" is dropped here, while a name ending in "xdat" stays
  // and is copied.
  files.remove_if([](const bramble::file_to_sync& file) { return file.has_extention(L".dat"); });
  // Done after the payloads are dropped, which saves looking each of them up in the warehouse.
  remove_existing(files, presence_folders(package_name));
  const copy_file copy(&from, this, nullptr, true);
  for (const auto& file : files) copy(file);
}

// Adds up what a copy would fetch now, without making folders or taking the lock. The figure is a
// snapshot, and an advisor used as a filter in copy_package_from() can make the real transfer
// smaller.
std::uint64_t file_package_source::download_size(const bramble::catalogue& cat,
                                                 const std::wstring& package_name, int version,
                                                 const bramble::filter_list& exclusions,
                                                 const bramble::filter_list& inclusions) const {
  std::uint64_t total = 0;
  for (const auto& file : missing_files(cat, package_name, version, exclusions, inclusions, nullptr))
    total = file.add_size_to(total);
  return total;
}

// Replaces the stored catalogue by way of a temporary file, keeping the previous one as ".old".
// Nothing stored is touched until the new document has been written in full.
void file_package_source::copy_catalogue(const bramble::catalogue& cat) const {
  temp_file temporary(*this);
  {
    // The inner block lets go of the stream before the temporary file is renamed.
    const bramble::shared_ptr<std::ostream> out = temporary.write_stream();
    // A short document must not replace the stored one, nor push the only
    // good copy out as ".old".
    const bool written = cat.write_to(*out);
    // The stream is finished first, even when write_to() has already reported failure. Either
    // fault throws here, ahead of the erase and the renames.
    if (!bramble::finish_output_stream(*out) || !written)
      throw bramble::stream_exception(temporary.wide_full_name());
  }
  bramble::create_tree_folder(bramble::path(get_stream_source()->root()), L"catalogue");
  // The catalogue's name reaches the disk through the stream source's checks.
  const std::wstring target = top_level_document_name(cat.name());
  // Clears the way for the rename below, so only one older generation is kept.
  erase(target + L".old");
  // The first catalogue stored has no predecessor to set aside.
  if (bramble_system::file_exists(file_name(target))) rename(target, target + L".old");
  temporary.rename(target);
}

// Erases the stored files that no package version in the catalogue uses, then stores that
// catalogue. An advisor is optional.
void file_package_source::purge(bramble::shared_ptr<bramble::catalogue>& cat,
                                bramble::advisor* progress) const {
  platform::MutexLock hold(lock_);
  if (progress != nullptr) progress->started(0);
  // Without a catalogue there is no telling what is wanted, so nothing is erased.
  if (!cat) return;

  // A catalogue that cannot be read completely must not decide what goes:
  // keeping only what was gathered would erase the warehouse.
  std::set<std::wstring> keep;
  // Covers only the gathering: a failure in here leaves before any file has been erased.
  try {
    bramble::name_list rigid_names;
    cat->rigid_names(rigid_names);
    for (const auto& rigid_name : rigid_names) {
      bramble::major_list majors;
      cat->available_versions(cat->product_entry(rigid_name), majors);
      // Files of all the available versions are kept, not just those of the latest.
      for (const int major : majors) {
        std::list<bramble::file_to_sync> files;
        // The empty filters leave nothing out, so files for options that nobody has installed are
        // kept as well.
        cat->package_file_list(rigid_name, major, files, {}, {});
        // A file shared by several packages is held once, and stays as long as one of them lists
        // it.
        for (const auto& file : files) keep.insert(file.base_name());
      }
    }
  } catch (std::exception& error) {
    // The advisor hears of the failure before the exception goes on to the caller.
    if (progress != nullptr) progress->finished(&error);
    throw;
  }

  std::list<std::wstring> stored;
  file_list(L".", stored);
  // Turns the list of stored names into the list to erase. A stored name must equal a base name
  // exactly to be kept.
  stored.remove_if([&](const std::wstring& name) { return keep.count(name) != 0; });
  erase(stored);
  // Stored after the erase, so the source ends up holding the catalogue that the purge went by. It
  // takes no lock of its own, which allows the call while lock_ is held.
  copy_catalogue(*cat);
  if (progress != nullptr) progress->finished(nullptr);
}

// Built on the first call and shared from then on; the language makes that first construction
// happen once even with several threads.
const file_package_source_factory& file_package_source_factory::instance() {
  static const file_package_source_factory factory;
  return factory;
}

file_package_source_factory::file_package_source_factory() : mutable_package_source_factory(L"file") {}

// The source-specific data is ignored. The new object is returned as a plain pointer, so deleting
// it falls to the caller.
bramble::package_source* file_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t* extra, const bramble::source_specific_data*,
    bramble::stream_open_hook* hook) const {
  // Handed out through the writable base, as mutable locate expects.
  bramble::mutable_package_source* source = new file_package_source(location, extra, hook);
  return source;
}
