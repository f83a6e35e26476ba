#pragma once

// Local time for the log's stamps, safe in a child forked from a threaded
// process.
//
// The C library converts every time under one lock of its own. A fork while
// another thread is inside localtime_r leaves that lock held in the child for
// ever (the thread that holds it does not exist there), so a forked child
// that logged before it executed another program hung on its first stamp.
// Here the offset from UTC is looked up at most once a minute per thread,
// always under a lock of ours that the fork handlers hold across the fork,
// and the date is computed without the C library.

#include <ctime>

#include "platform/plist/UtcDate.h"

namespace diaglog {

// The local calendar time of `seconds` since 1970 (the fields of the
// calendar the property lists use). Any thread.
platform::plist::UtcFields local_moment(time_t seconds);

// localtime_r under the same lock, for what needs the zone's name.
tm local_time_with_zone(time_t seconds);

// The fork handlers: held from just before a fork until just after it, in
// the parent and in the child.
void hold_clock_for_fork();
void release_clock_after_fork();

}  // namespace diaglog
