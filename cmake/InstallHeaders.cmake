# Install-time step of cmake/InstallCore.cmake: copies the public headers of
# every core folder to include/patchfield/<folder>/, with their includes of
# the core prefixed by "patchfield/".
include(${PATCHFIELD_SOURCE_DIR}/cmake/BuildFlags.cmake)
patchfield_core_files(${PATCHFIELD_SOURCE_DIR} "${PATCHFIELD_CORE_DIRS}" sources avx2 headers)
list(JOIN PATCHFIELD_CORE_DIRS "|" core_dirs_pattern)
foreach(header IN LISTS headers)
  file(RELATIVE_PATH relative ${PATCHFIELD_SOURCE_DIR} ${header})
  get_filename_component(folder ${relative} DIRECTORY)
  file(READ ${header} text)
  string(REGEX REPLACE "(#[ \t]*include[ \t]*\")(${core_dirs_pattern})/" "\\1patchfield/\\2/"
         text "${text}")
  set(staged ${PATCHFIELD_HEADER_STAGE}/${relative})
  set(previous "")
  if(EXISTS ${staged})
    file(READ ${staged} previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE ${staged} "${text}")
  endif()
  file(INSTALL DESTINATION ${PATCHFIELD_INCLUDE_DESTINATION}/patchfield/${folder}
       TYPE FILE FILES ${staged})
endforeach()
