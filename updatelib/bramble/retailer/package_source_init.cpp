#include "updatelib/bramble/retailer/package_source_init.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "updatelib/bramble/retailer/auto_package_source_factory.h"

namespace {
boost::mutex& startup_lock() {
  static boost::mutex lock;
  return lock;
}
}  // namespace

void package_source_init() {
  boost::lock_guard<boost::mutex> hold(startup_lock());
  // In registration order: file, http, adapter, content_derived_name, root,
  // mapped, auto, redirect. Each type's instance() joins this list as its
  // source arrives.
  auto_package_source_factory::instance();
}
