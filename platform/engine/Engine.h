#pragma once

// The engine object (QUARIX_IID_QAVI4), made by the class factory.

#include "platform/engine/Com.h"

namespace qavi {

// A new engine object (its QUARIX_IID_QAVI4 face, one reference).
void* newEngine();
// The class factory (IID_IClassFactory face, one reference).
void* newClassFactory();

}  // namespace qavi
