#pragma once

// The archive containers of the threat data (type-3 files), for the host's
// archive-type discovery: a container read through the host's file-access
// record, and its "archinfo" section as a list of archive types.

#include "platform/engine/Qavi.h"

namespace qavi {

uint16_t createParceler(void** container, const QaviGuid* iid, const char* directory, const char* baseName,
                        const QaviParcelOptions* options, const QaviFileAccess* access);
uint16_t createParcelArchList(void** list, const QaviGuid* iid, void* container, const char* section);

}  // namespace qavi
