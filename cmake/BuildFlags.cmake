# Reads cmake/build_flags.mk, the one list of the core's folders and of the
# flags that every build of patchfield uses (CMake, matlab/build_mex.m and the
# Octave package), and finds the core's files in those folders. Usable from
# the project and from cmake -P scripts alike.

# Sets every NAME of the file in the caller's scope, as a list of words.
function(patchfield_read_build_flags file)
  file(STRINGS "${file}" lines REGEX "^[A-Z0-9_]+[ \t]*=")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([A-Z0-9_]+)[ \t]*=[ \t]*(.*)$" matched "${line}")
    set(name "${CMAKE_MATCH_1}")
    separate_arguments(value UNIX_COMMAND "${CMAKE_MATCH_2}")
    set(${name} "${value}" PARENT_SCOPE)
  endforeach()
  if(CMAKE_PROJECT_NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endif()
endfunction()

# The core's sources (<folder>/*.cpp and <folder>/detail/*.cpp), those among
# them that take the AVX2 flags (*_avx2.cpp), and its public headers
# (<folder>/*.h), as absolute paths under root, sorted.
function(patchfield_core_files root dirs sources_var avx2_var headers_var)
  set(glob_options "")
  if(CMAKE_PROJECT_NAME)
    set(glob_options CONFIGURE_DEPENDS)
  endif()
  set(sources "")
  set(headers "")
  foreach(dir IN LISTS dirs)
    file(GLOB found ${glob_options} "${root}/${dir}/*.cpp" "${root}/${dir}/detail/*.cpp")
    list(APPEND sources ${found})
    file(GLOB found ${glob_options} "${root}/${dir}/*.h")
    list(APPEND headers ${found})
  endforeach()
  list(SORT sources)
  list(SORT headers)
  set(avx2 ${sources})
  list(FILTER avx2 INCLUDE REGEX "_avx2\\.cpp$")
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${avx2_var} ${avx2} PARENT_SCOPE)
  set(${headers_var} ${headers} PARENT_SCOPE)
endfunction()
