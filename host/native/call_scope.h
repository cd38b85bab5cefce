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
// A function handle: a class and a 1 x 1 shape, no data.
mxArray* create_function_handle();
}  // namespace patchfield::native::detail
