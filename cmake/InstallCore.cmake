# Installs the core library for C++ programs outside the project: the
# library, its public headers under include/patchfield/<subsystem>/ (detail/
# stays private), the CMake package (find_package(patchfield 0.1)) and a
# pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS patchfield_core EXPORT patchfieldTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Inside the project, headers name each other from the repository root
# ("search/seed_relay.h"); installed, they live one level down, so their
# includes of the core get the "patchfield/" prefix that consumers write too.
install(CODE "
  set(PATCHFIELD_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(PATCHFIELD_CORE_DIRS \"${PATCHFIELD_CORE_DIRS}\")
  set(PATCHFIELD_HEADER_STAGE \"${PROJECT_BINARY_DIR}/installed_headers\")
  set(PATCHFIELD_INCLUDE_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHeaders.cmake\")
")

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/patchfield)
install(EXPORT patchfieldTargets NAMESPACE patchfield:: FILE patchfieldTargets.cmake
        DESTINATION ${config_dir})
file(WRITE ${PROJECT_BINARY_DIR}/patchfieldConfig.cmake
  "include(\${CMAKE_CURRENT_LIST_DIR}/patchfieldTargets.cmake)\n")
# Before 1.0, a minor release may change the interface: 0.1 accepts 0.1.x only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/patchfieldConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/patchfieldConfig.cmake
              ${PROJECT_BINARY_DIR}/patchfieldConfigVersion.cmake
        DESTINATION ${config_dir})

# pkg-config, relative to its own folder so that any install prefix works.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
list(JOIN PATCHFIELD_OPENMP_FLAGS " " pc_openmp)
file(WRITE ${PROJECT_BINARY_DIR}/patchfield.pc
"prefix=\${pcfiledir}/${pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: patchfield
Description: Dense nearest-neighbour fields between images (core library)
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir} ${pc_openmp}
Libs: -L\${libdir} -lpatchfield ${pc_openmp}
")
install(FILES ${PROJECT_BINARY_DIR}/patchfield.pc DESTINATION ${pc_dir})
