# cmake --build build --target octave-package writes
# build/patchfield-<version>.tar.gz, which Octave installs with
# pkg install; it compiles the MEX files there with mkoctfile.
set(PATCHFIELD_OCTAVE_PACKAGE ${PROJECT_BINARY_DIR}/patchfield-${PROJECT_VERSION}.tar.gz)
add_custom_target(octave-package
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWORK_DIR=${PROJECT_BINARY_DIR}/octave_package -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${PATCHFIELD_OCTAVE_PACKAGE} -P ${PROJECT_SOURCE_DIR}/cmake/make_octave_package.cmake
  VERBATIM)
