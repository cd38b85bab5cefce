// Helpers for calling modules through the native host in tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "host/native/native_host.h"

namespace patchfield::testing {

using native::Array;

// The error text of a module call, or "" when the call returned normally.
inline std::string error_of(std::string_view module, int nlhs,
                            const std::vector<const Array*>& args) {
  try {
    native::call(module, nlhs, args);
  } catch (const native::HostError& e) {
    return e.what();
  }
  return "";
}

// Folder of the real test images (Debian's visp-images-data).
inline std::string images_folder() {
  const char* env = std::getenv("PATCHFIELD_IMAGES");
#ifdef PATCHFIELD_IMAGES
  return env && *env ? env : PATCHFIELD_IMAGES;
#else
  return env ? env : "";
#endif
}

}  // namespace patchfield::testing
