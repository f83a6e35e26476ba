/*
 * Reads one warehouse through several package sources named in a composite location. The
 * constructor locates a source for each part and keeps them in the order of the name. A read by
 * CDN name, or of a file whose digest the furthest source gives, goes through find_closest from
 * the back of the list; other reads go from the front. cdn_package_source hands this chain to its
 * base class and points the furthest source's catalogue back at itself, so later document reads
 * take the same path.
 */
#include "updatelib/bramble/retailer/cdn_package_source.h"

#include <list>

#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/package_source_name.h"

using bramble::shared_ptr;

cdn_stream_source::cdn_stream_source(const std::wstring& composite) {
  std::list<std::wstring> parts;
  bramble::composite_package_source_name(composite).parse(parts);
  // Both failures report the whole composite, not the part that failed.
  const auto unusable = [&composite] {
    return bramble::detailed_exception("No package source for a part of the composite location.",
                                       bramble::detailed_exception::wdetails_type{{"Location", composite}});
  };
  // furthest() takes front() of the list, which is undefined when empty, so construction must not
  // succeed without a source.
  if (parts.empty()) throw unusable();
  for (const std::wstring& part : parts) {
    shared_ptr<bramble::package_source> source = bramble::package_source::locate(part);
    if (!source) throw unusable();
    sources_.push_back(source);
  }
}

shared_ptr<std::istream> cdn_stream_source::find_closest(const bramble::file_location& location,
                                                         const std::wstring& wanted_md5) const {
  for (auto it = sources_.rbegin(); it != sources_.rend(); ++it) {
    // A nearer source holding another version of the file is skipped; an empty digest turns the
    // comparison off.
    if (!wanted_md5.empty() && (*it)->MD5(location) != wanted_md5) continue;
    shared_ptr<std::istream> stream = (*it)->read_stream(location);
    if (bramble::stream_ok(stream)) return stream;
  }
  // The furthest source's answer is returned as it is, without the digest or stream_ok test.
  return furthest()->read_stream(location);
}

shared_ptr<std::istream> cdn_stream_source::read_stream(const bramble::file_location& location) const {
  if (location.is_CDN_name()) return find_closest(location, L"");
  const std::wstring md5 = MD5(location);
  if (!md5.empty()) return find_closest(location, md5);
  // With no digest to prove a nearer copy current, sources A, B, C are tried in that order, where
  // a CDN name tries C, B, A.
  for (const auto& source : sources_) {
    shared_ptr<std::istream> stream = source->read_stream(location);
    if (bramble::stream_ok(stream)) return stream;
  }
  return shared_ptr<std::istream>();
}

shared_ptr<std::ostream> cdn_stream_source::write_stream(const std::wstring&) const {
  return shared_ptr<std::ostream>();
}

std::wstring cdn_stream_source::file_name(const std::wstring&) const { return {}; }

bool cdn_stream_source::exists(const std::wstring&, const bramble::folder_list&) const { return false; }

std::wstring cdn_stream_source::MD5(const bramble::file_location& location) const {
  return furthest()->MD5(location);
}

std::wstring cdn_stream_source::root() const { return {}; }

void cdn_stream_source::set_stream_open_hook(bramble::stream_open_hook* hook) {
  for (const auto& source : sources_) source->set_stream_open_hook(hook);
}

void cdn_stream_source::provide_source_specific_data(const bramble::source_specific_data* data) {
  for (const auto& source : sources_) source->provide_source_specific_data(data);
}

cdn_package_source::cdn_package_source(const std::wstring& composite)
    : local_package_source(shared_ptr<stream_source>(new cdn_stream_source(composite))) {}

shared_ptr<bramble::catalogue> cdn_package_source::catalogue(std::wstring catalogue_name) const {
  // The cast relies on the constructor having given the base a cdn_stream_source.
  const auto* chain = static_cast<const cdn_stream_source*>(get_stream_source().get());
  shared_ptr<bramble::catalogue> result = chain->furthest()->catalogue(catalogue_name);
  // Its documents are read through the chain from now on, closest first.
  if (auto* local = dynamic_cast<local_catalogue*>(result.get())) local->rebind(this);
  return result;
}

cdn_package_source_factory::cdn_package_source_factory() : package_source_factory(L"content_derived_name") {}

const cdn_package_source_factory& cdn_package_source_factory::instance() {
  static const cdn_package_source_factory factory;
  return factory;
}

bramble::package_source* cdn_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t*, const bramble::source_specific_data*,
    bramble::stream_open_hook*) const {
  // Building a std::wstring from a null pointer is undefined, so null becomes empty text.
  return new cdn_package_source(location == nullptr ? L"" : location);
}
