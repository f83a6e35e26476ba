/*
 * Lets a local package source read its bytes from any other package source. The constructor of
 * adapter_package_source has adapt locate the inner source from its encoded name and wrap it in a
 * stream source, which then forwards reads, digests, the open hook and the source data. Operations
 * that need a folder return an empty result instead of throwing.
 */
#include "updatelib/bramble/retailer/adapter_source.h"

#include "updatelib/bramble/retailer/exception.h"

bramble::shared_ptr<std::istream> adapter_stream_source::read_stream(
    const bramble::file_location& location) const {
  return source_->read_stream(location);
}

bramble::shared_ptr<std::ostream> adapter_stream_source::write_stream(const std::wstring&) const {
  return bramble::shared_ptr<std::ostream>();
}

std::wstring adapter_stream_source::file_name(const std::wstring&) const { return {}; }

// False even for a name that read_stream can deliver, so this is no test of whether a read will
// succeed.
bool adapter_stream_source::exists(const std::wstring&, const bramble::folder_list&) const { return false; }

std::wstring adapter_stream_source::MD5(const bramble::file_location& location) const {
  return source_->MD5(location);
}

std::wstring adapter_stream_source::root() const { return {}; }

// The braces keep the inner separators apart from the outer ones: file|/w| becomes
// adapter|{file|/w|}|.
std::wstring adapter_stream_source::name() const { return L"adapter|{" + source_->name() + L"}|"; }

std::wstring adapter_stream_source::log_name() const { return L"adapter|{" + source_->log_name() + L"}|"; }

// The hook is set on the shared inner source itself, so other holders of that source are affected
// too.
void adapter_stream_source::set_stream_open_hook(bramble::stream_open_hook* hook) {
  source_->set_stream_open_hook(hook);
}

void adapter_stream_source::provide_source_specific_data(const bramble::source_specific_data* data) {
  source_->provide_source_specific_data(data);
}

namespace {
bramble::shared_ptr<stream_source> adapt(const std::wstring& encoded_name) {
  const bramble::shared_ptr<bramble::package_source> source = bramble::package_source::locate(encoded_name);
  // Left unchecked, the first read would dereference nothing.
  if (!source) {
    throw bramble::detailed_exception("No package source for the adapter's location.",
                                      bramble::detailed_exception::wdetails_type{{"Location", encoded_name}});
  }
  return bramble::shared_ptr<stream_source>(new adapter_stream_source(source));
}
}  // namespace

// The lookup runs while the base is being initialized, so a failure throws before any adapter
// exists.
adapter_package_source::adapter_package_source(const std::wstring& encoded_name)
    : local_package_source(adapt(encoded_name)) {}

const adapter_package_source_factory& adapter_package_source_factory::instance() {
  static const adapter_package_source_factory factory;
  return factory;
}

adapter_package_source_factory::adapter_package_source_factory() : package_source_factory(L"adapter") {}

bramble::package_source* adapter_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t*, const bramble::source_specific_data*,
    bramble::stream_open_hook*) const {
  // Building a std::wstring from a null pointer is undefined, so null becomes an empty location.
  return new adapter_package_source(location == nullptr ? std::wstring() : std::wstring(location));
}
