// The inside of the file layer's handle.
#pragma once

#include "bytes.h"
#include "handles.h"
#include "sarnparser/oscl_file_io.h"
#include "tracked.h"

/// Exactly one of `osFile`, `pFileReader` and `memory` is set.
struct _OSCL_FILE {
  sarn::OsFile osFile;
  video::iStreamPort* pFileReader = nullptr;
  sarn::MutableByteSpan memory;

  uint64_t fileSize = 0;  // 0 for a port without a cache
  uint64_t position = 0;  // of the next byte to read

  sarn::TrackedBytes cache;
  uint64_t cacheStart = 0;
  size_t cacheFilled = 0;

  SARN_CriticalSection* lock = nullptr;  // the clip lock, which belongs to the source
};

namespace sarn {

using OsclFile = OwnedHandle<_OSCL_FILE, OSCL_FileClose>;

enum eDataReadStatus { READ_SUCCESS = 0, READ_FAILURE = 1, READ_UNDERRUN = 2, READ_OVERFLOW = 3 };

/// One read of a port at an offset. The count is never more than was asked for, whatever the port claims.
size_t readPortAt(video::iStreamPort& port, uint64_t offset, MutableByteSpan out, eDataReadStatus& status);

}  // namespace sarn
