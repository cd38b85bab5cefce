# The native host: every gateway of modules/ compiled once more against the
# project's own host (host/native), with its mexFunction renamed so that all of
# them live in one library and are found by name through a generated registry.
set(native_dir ${CMAKE_CURRENT_BINARY_DIR}/native_host)
set(native_sources "")
set(registry_declarations "")
set(registry_entries "")
foreach(name IN LISTS PATCHFIELD_MODULES)
  set(wrapper ${native_dir}/native_${name}.cpp)
  file(CONFIGURE OUTPUT ${wrapper} CONTENT
"#define mexFunction patchfield_gateway_${name}
#include \"modules/${name}.cpp\"
" @ONLY)
  list(APPEND native_sources ${wrapper})
  string(APPEND registry_declarations
    "void patchfield_gateway_${name}(int, mxArray*[], int, const mxArray*[]);\n")
  string(APPEND registry_entries "    {\"${name}\", &patchfield_gateway_${name}},\n")
endforeach()
file(CONFIGURE OUTPUT ${native_dir}/registry.cpp CONTENT
"#include \"host/native/native_host.h\"

@registry_declarations@
namespace patchfield::native {
const std::vector<RegisteredGateway>& registered_gateways() {
  static const std::vector<RegisteredGateway> gateways = {
@registry_entries@  };
  return gateways;
}
}  // namespace patchfield::native
" @ONLY)

add_library(patchfield_native_host STATIC
  host/native/native_mex.cpp host/native/native_host.cpp
  ${native_sources} ${native_dir}/registry.cpp)
target_include_directories(patchfield_native_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(patchfield_native_host PUBLIC PATCHFIELD_NATIVE_HOST)
target_link_libraries(patchfield_native_host PUBLIC patchfield_core)
