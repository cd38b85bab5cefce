# Assembles the Octave package patchfield-<version>.tar.gz (cmake -P, run by
# the octave-package target): DESCRIPTION, INDEX, COPYING, PKG_ADD, inst/ with
# the shipped .m files, and src/ with the core, the host layer, the modules,
# their help files, build_flags.mk and a Makefile that builds them all with
# mkoctfile. Needs SOURCE_DIR, WORK_DIR, VERSION and OUTPUT.
include(${SOURCE_DIR}/cmake/BuildFlags.cmake)
patchfield_read_build_flags(${SOURCE_DIR}/cmake/build_flags.mk)
set(package_name patchfield-${VERSION})
set(root ${WORK_DIR}/${package_name})
file(REMOVE_RECURSE ${WORK_DIR})

function(copy_into destination)
  foreach(file IN LISTS ARGN)
    file(RELATIVE_PATH relative ${SOURCE_DIR} ${file})
    get_filename_component(folder ${relative} DIRECTORY)
    file(COPY ${file} DESTINATION ${destination}/${folder})
  endforeach()
endfunction()

# src/: what the MEX files are built from, laid out as in the repository.
patchfield_core_files(${SOURCE_DIR} "${PATCHFIELD_CORE_DIRS}" core_sources avx2 core_headers)
set(private_headers "")
foreach(dir IN LISTS PATCHFIELD_CORE_DIRS)
  file(GLOB found ${SOURCE_DIR}/${dir}/detail/*.h)
  list(APPEND private_headers ${found})
endforeach()
file(GLOB host_headers ${SOURCE_DIR}/host/*.h)
file(GLOB gateway_headers ${SOURCE_DIR}/modules/gateways/*.h)
file(GLOB module_sources ${SOURCE_DIR}/modules/*.cpp)
list(SORT module_sources)
copy_into(${root}/src ${core_sources} ${core_headers} ${private_headers} ${host_headers}
          ${gateway_headers} ${module_sources})
file(COPY ${SOURCE_DIR}/cmake/build_flags.mk ${SOURCE_DIR}/cmake/octave_package/Makefile
     DESTINATION ${root}/src)

set(modules "")
foreach(src IN LISTS module_sources)
  get_filename_component(name ${src} NAME_WE)
  if(NOT EXISTS ${SOURCE_DIR}/modules/${name}.m)
    message(FATAL_ERROR "module ${name} has no help file modules/${name}.m")
  endif()
  file(COPY ${SOURCE_DIR}/modules/${name}.m DESTINATION ${root}/src/help)
  list(APPEND modules ${name})
endforeach()

# inst/: the driver and every other shipped script.
file(GLOB scripts ${SOURCE_DIR}/matlab/*.m)
list(FILTER scripts EXCLUDE REGEX "/build_mex\\.m$")
list(SORT scripts)
file(COPY ${scripts} DESTINATION ${root}/inst)
file(COPY_FILE ${SOURCE_DIR}/cmake/octave_package/inst_PKG_ADD ${root}/inst/PKG_ADD)
file(COPY_FILE ${SOURCE_DIR}/cmake/octave_package/inst_PKG_DEL ${root}/inst/PKG_DEL)
file(COPY ${SOURCE_DIR}/cmake/octave_package/PKG_ADD DESTINATION ${root})
file(COPY_FILE ${SOURCE_DIR}/LICENSE ${root}/COPYING)

string(TIMESTAMP date "%Y-%m-%d" UTC)
file(WRITE ${root}/DESCRIPTION
"Name: patchfield
Version: ${VERSION}
Date: ${date}
Author: the patchfield developers
Maintainer: the patchfield developers
Title: Dense nearest-neighbour fields between images
Description: For every patch of an image, the most similar patches of
 another image or of the same one, on projections onto Walsh-Hadamard
 kernels: projection filters, hash coding, candidate searches, the patch
 error of a mapping, grid patch extraction, a multithreaded resampler, and
 patchfield_match, the whole matching run over them.
Depends: octave (>= 6.1.0)
License: BSD-3-Clause
")

# INDEX: the modules by family, then the scripts.
set(families
  "Projection filters" "^(BoxProj|StepProj)"
  "Hash coding" "^(Bucket|hash$)"
  "Candidate search" "^SeedRelay"
  "Patch error" "^MapCost"
  "Patches and resampling" "^(crop_grid|resample)")
set(index "patchfield >> Dense nearest-neighbour fields between images\n")
set(rest ${modules})
while(families)
  list(POP_FRONT families title pattern)
  set(members ${rest})
  list(FILTER members INCLUDE REGEX "${pattern}")
  list(FILTER rest EXCLUDE REGEX "${pattern}")
  if(members)
    list(JOIN members " " line)
    string(APPEND index "${title}\n ${line}\n")
  endif()
endwhile()
foreach(script IN LISTS scripts)
  get_filename_component(name ${script} NAME_WE)
  list(APPEND rest ${name})
endforeach()
list(JOIN rest " " line)
string(APPEND index "Matching\n ${line}\n")
file(WRITE ${root}/INDEX "${index}")

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUTPUT} ${package_name}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
message(STATUS "Octave package: ${OUTPUT} (pkg install it in Octave)")
