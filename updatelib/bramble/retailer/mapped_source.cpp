/*
 * Serves a folder whose missing files may be found elsewhere by their MD5. A read tries the folder
 * first, then asks the process-wide translator for a path and opens that. The package source and
 * its factory only put this stream source behind the ordinary file behaviour, so a translator has
 * to be registered before a read can fall back.
 */
#include "updatelib/bramble/retailer/mapped_source.h"

#include <atomic>

namespace bramble {

namespace {
// Set before sources are used; atomic so that a late change is no data race.
std::atomic<const md5_to_path_translator*> registered_translator{nullptr};
}  // namespace

void register_translator(const md5_to_path_translator* translator) { registered_translator = translator; }
void unregister_translator() { registered_translator = nullptr; }
const md5_to_path_translator* recover_translator() { return registered_translator; }

}  // namespace bramble

mapped_stream_source::mapped_stream_source(const std::wstring& directory)
    : file_stream_source(directory, L"", open_read_stream, nullptr) {}

bramble::shared_ptr<std::istream> mapped_stream_source::read_stream(
    const bramble::file_location& location) const {
  // The qualified call reaches the base version; an unqualified one would call this override again
  // without end.
  bramble::shared_ptr<std::istream> stream = file_stream_source::read_stream(location);
  if (bramble::stream_ok(stream)) return stream;
  const bramble::md5_to_path_translator* translator = bramble::recover_translator();
  if (translator == nullptr) return stream;
  const bramble::file_location relative(location.location());
  if (!relative.is_CDN_name()) return bramble::shared_ptr<std::istream>();
  return file_stream_source::read_stream(
      bramble::file_location(translator->translate(relative.MD5_part()), true));
}

bool mapped_stream_source::present(const bramble::file_location& location) const {
  return bramble::stream_ok(read_stream(location));
}

mapped_package_source::mapped_package_source(const std::wstring& directory)
    : file_package_source(bramble::shared_ptr<stream_source>(new mapped_stream_source(directory))) {}

const mapped_package_source_factory& mapped_package_source_factory::instance() {
  // Built on the first call, and that construction is what registers the type "mapped".
  static const mapped_package_source_factory factory;
  return factory;
}

mapped_package_source_factory::mapped_package_source_factory() : mutable_package_source_factory(L"mapped") {}

bramble::package_source* mapped_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t*, const bramble::source_specific_data*,
    bramble::stream_open_hook*) const {
  // Going through the writable base first keeps the rule that mutable_package_source::locate
  // relies on. A null location becomes an empty text, since a wstring must not be built from a
  // null pointer.
  bramble::mutable_package_source* source =
      new mapped_package_source(location == nullptr ? std::wstring() : std::wstring(location));
  return source;
}
