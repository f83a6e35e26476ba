#pragma once

// The two objects the engine adapter hands to the scanning engine: the notify
// object, through which the engine reports progress and asks whether to go on
// (it carries the context's abort flag), and the stream object, through which
// the engine reads the file being swept from a descriptor.
//
// Both are used on the thread that runs the sweep; only the abort flag is
// written from other threads (ic_qavi_abort), as one atomic byte.

#include <atomic>
#include <cstdint>

#include "platform/engine/Qavi.h"

struct CIQaviNotify {
  const CIQaviNotifyVtbl* lpVtbl;
  QaviGuid iid;  // a copy of QUARIX_IID_SWEEPNOTIFY3, the type tag
  uint32_t refCount;
  std::atomic<uint8_t> abortFlag;  // set: every callback answers "stop"
};

#pragma pack(push, 1)
struct CIQaviStream2 {
  const CIQaviStream2Vtbl* lpVtbl;
  uint32_t refCount;
  QaviGuid iid;  // a copy of QUARIX_IID_QAVISTREAM2, the type tag
  // The stream's own read position: reads happen at it and move it, seeks
  // set it. The descriptor's file offset is never used or moved, since a
  // descriptor passed from another process (or duplicated) shares it with its
  // sender.
  uint64_t position;
  uint64_t length;  // the file's length, as the requester gave it
  int32_t fd;       // borrowed: the object never opens or closes it
};
#pragma pack(pop)

extern const CIQaviNotifyVtbl CIQaviNotifyVtbl_Instance;
extern const CIQaviStream2Vtbl CIQaviStream2Vtbl_Instance;

// A new notify object (count 1, flag clear). Out of memory ends the process
// with the error number as its status.
CIQaviNotify* new_CIQaviNotify();
// A new stream object (count 1, position 0, no descriptor), or null when
// memory cannot be had.
CIQaviStream2* new_CIQaviStream();
