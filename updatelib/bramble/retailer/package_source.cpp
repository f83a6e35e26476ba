/*
 * Holds the default answers of a package source and the lookups that create one. An encoded name
 * is split into type, location and extra, the type selects a registered factory, and the factory
 * builds the source. The type's factory must therefore be registered before locate is called.
 */
#include "updatelib/bramble/retailer/package_source.h"

#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/package_source_factory.h"

namespace bramble {

void package_source::catalogues(std::wstring catalogue_name,
                                std::vector<shared_ptr<bramble::catalogue>>& out) const {
  // Inside this class the plain name catalogue means the virtual method, which is why the type is
  // written bramble::catalogue.
  out.push_back(catalogue(std::move(catalogue_name)));
}

std::string package_source::get_customer_specific_data() const { return {}; }

bool package_source::is_customer_specific_data_signed() const { return false; }

void package_source::setAdvisor(advisor*) {}

shared_ptr<package_source> package_source::locate(const std::wstring& type, const std::wstring& location,
                                                  const std::wstring& extra, const source_specific_data* data,
                                                  stream_open_hook* hook) {
  const package_source_factory* factory = package_source_factory::locate(type.c_str());
  if (factory == nullptr) return shared_ptr<package_source>();
  // The shared pointer takes over the raw object the factory made; a null from the factory gives
  // an empty pointer, just as an unknown type does.
  return shared_ptr<package_source>(
      factory->create_package_source(location.c_str(), extra.c_str(), data, hook));
}

shared_ptr<package_source> package_source::locate(const std::wstring& encoded_name) {
  const package_source_name name(encoded_name);
  // A name carries neither settings nor a hook, so both are passed as null.
  return locate(name.type, name.location, name.extra, nullptr, nullptr);
}

shared_ptr<mutable_package_source> mutable_package_source::locate(const std::wstring& type,
                                                                  const std::wstring& location,
                                                                  const std::wstring& extra) {
  // Checked in every build: viewing a source of another type as writable
  // would be undefined behaviour.
  if (!mutable_package_source_factory::type_is_mutable(type.c_str())) throw exception("No factory for type");
  // Writable factories hand their sources out through this base, so the
  // conversion below needs no run-time check.
  return shared_ptr<mutable_package_source>(package_source::locate(type, location, extra, nullptr, nullptr));
}

shared_ptr<mutable_package_source> mutable_package_source::locate(const std::wstring& encoded_name) {
  const package_source_name name(encoded_name);
  return locate(name.type, name.location, name.extra);
}

shared_ptr<std::istream> file_to_sync::XML_stream(const package_source& source) const {
  const std::wstring name = XML_file_name();
  shared_ptr<std::istream> stream = source.read_stream(file_location(name));
  // read_stream reports a missing file by a null or failed stream; here both become an exception
  // naming the companion document, so callers can use the result without a check.
  if (!stream_ok(stream)) throw stream_exception(name);
  return stream;
}

}  // namespace bramble
