// Bookkeeping of the native host: arrays and buffers created during a module
// call that the call does not hand out are released when it returns, as the
// real host reclaims them.
#pragma once

#include "host/native/native_mex.h"

namespace patchfield::native::detail {
void track_array(mxArray* a);
void untrack_array(mxArray* a);
void track_buffer(void* p);
void untrack_buffer(void* p);
}  // namespace patchfield::native::detail
