# Real MEX files for GNU Octave, built from the same gateway sources with the
# compiler and link flags that Octave's mkoctfile reports. Each deliverable
# becomes build/mex/<Name>.mex, next to its help file <Name>.m.
find_program(MKOCTFILE mkoctfile)
if(NOT MKOCTFILE)
  message(STATUS "mkoctfile not found: MEX modules are not built")
  return()
endif()

function(mkoctfile_query var key)
  execute_process(COMMAND ${MKOCTFILE} -p ${key} OUTPUT_VARIABLE out
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mkoctfile -p ${key} failed")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

mkoctfile_query(octave_incflags INCFLAGS)
mkoctfile_query(octave_libdir OCTLIBDIR)
separate_arguments(octave_incflags UNIX_COMMAND "${octave_incflags}")
set(octave_includes "")
foreach(flag IN LISTS octave_incflags)
  string(REGEX REPLACE "^-I" "" dir "${flag}")
  list(APPEND octave_includes "${dir}")
endforeach()
find_library(OCTINTERP_LIBRARY octinterp HINTS ${octave_libdir} REQUIRED)
find_library(OCTAVE_LIBRARY octave HINTS ${octave_libdir} REQUIRED)

set(PATCHFIELD_MEX_DIR ${CMAKE_BINARY_DIR}/mex)
set(PATCHFIELD_MEX_TARGETS "")
foreach(name IN LISTS PATCHFIELD_MODULES)
  add_library(mex_${name} MODULE modules/${name}.cpp)
  target_include_directories(mex_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${octave_includes})
  # mkoctfile --mex defines MEX_DEBUG (it turns mxAssert on in Octave's mex.h),
  # so these objects are compiled as matlab/build_mex.m and the Octave package
  # compile theirs.
  target_compile_definitions(mex_${name} PRIVATE MEX_DEBUG)
  target_link_libraries(mex_${name} PRIVATE patchfield_core ${OCTINTERP_LIBRARY} ${OCTAVE_LIBRARY})
  target_link_options(mex_${name} PRIVATE -Wl,-Bsymbolic)
  set_target_properties(mex_${name} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${PATCHFIELD_MEX_DIR})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/modules/${name}.m)
    configure_file(modules/${name}.m ${PATCHFIELD_MEX_DIR}/${name}.m COPYONLY)
  else()
    message(WARNING "module ${name} has no help file modules/${name}.m")
  endif()
  list(APPEND PATCHFIELD_MEX_TARGETS mex_${name})
endforeach()

# Octave-side scripts that users put on the path with the modules.
file(GLOB octave_scripts CONFIGURE_DEPENDS matlab/*.m)
foreach(script IN LISTS octave_scripts)
  get_filename_component(script_name ${script} NAME)
  if(NOT script_name STREQUAL "build_mex.m")
    configure_file(${script} ${PATCHFIELD_MEX_DIR}/${script_name} COPYONLY)
  endif()
endforeach()
add_custom_target(mex ALL DEPENDS ${PATCHFIELD_MEX_TARGETS})
set(PATCHFIELD_HAVE_MEX ON)

# Installed together: Octave finds a module's help only in its MEX file's folder.
set(PATCHFIELD_MEX_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/patchfield/mex)
install(TARGETS ${PATCHFIELD_MEX_TARGETS} LIBRARY DESTINATION ${PATCHFIELD_MEX_INSTALL_DIR})
install(DIRECTORY ${PATCHFIELD_MEX_DIR}/ DESTINATION ${PATCHFIELD_MEX_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.m")
