/*
 * Calls instance() on each package source factory in a fixed order, under one process-wide lock;
 * the returned references are dropped because building the factories is the purpose.
 */
#include "updatelib/bramble/retailer/package_source_init.h"

#include "platform/core/Mutex.h"
#include "updatelib/bramble/retailer/adapter_source.h"
#include "updatelib/bramble/retailer/auto_package_source_factory.h"
#include "updatelib/bramble/retailer/cdn_package_source.h"
#include "updatelib/bramble/retailer/file_package_source.h"
#include "updatelib/bramble/retailer/http_package_source.h"
#include "updatelib/bramble/retailer/mapped_source.h"
#include "updatelib/bramble/retailer/redirection_package_source.h"
#include "updatelib/bramble/retailer/root_package_source.h"

namespace {
// Keeps two first calls from racing through the registrations.
platform::Mutex& startup_lock() {
  // Built on first use, which the language makes thread-safe, so the lock is ready even for a call
  // made during static initialisation.
  static platform::Mutex lock;
  return lock;
}
}  // namespace

void package_source_init() {
  // Held to the end of the function, so a second caller returns after the complete list is
  // registered.
  platform::MutexLock hold(startup_lock());
  // In registration order: file, http, adapter, content_derived_name, root,
  // mapped, auto, redirect.
  file_package_source_factory::instance();
  http_package_source_factory::instance();
  adapter_package_source_factory::instance();
  cdn_package_source_factory::instance();
  root_package_source_factory::instance();
  mapped_package_source_factory::instance();
  auto_package_source_factory::instance();
  redirection_package_source_factory::instance();
}
