#pragma once

#include "updatelib/bramble/retailer/package_source.h"

// Makes package sources of one type. Each type has one process-wide factory
// object, built by the type's static instance() (see package_source_init),
// which enters itself in the registry under its type name.
class package_source_factory {
 public:
  // A new source owned by the caller, or null when the factory has none to
  // give. Errors of the source's construction pass out.
  virtual bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                         const bramble::source_specific_data* data,
                                                         bramble::stream_open_hook* hook) const = 0;
  // The registry entry stays: factories live until process exit.
  virtual ~package_source_factory() = default;

  package_source_factory(const package_source_factory&) = delete;
  package_source_factory& operator=(const package_source_factory&) = delete;

  // The factory registered under the type name (exact, case-sensitive), or null.
  static const package_source_factory* locate(const wchar_t* type);

 protected:
  // Enters this factory under the type name, replacing an earlier entry.
  explicit package_source_factory(const wchar_t* type);
};

// A factory of a writable type. Its create_package_source must hand the new
// object out through its bramble::mutable_package_source base, converted to
// bramble::package_source: bramble::mutable_package_source::locate relies on it.
class mutable_package_source_factory : public package_source_factory {
 public:
  // True when the type name was registered by a writable factory.
  static bool type_is_mutable(const wchar_t* type);

 protected:
  explicit mutable_package_source_factory(const wchar_t* type);
};
