# Installs the build into a scratch prefix, then builds and runs the consumer
# against it twice: through find_package(patchfield) and through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()
set(prefix ${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE private LIST_DIRECTORIES true ${prefix}/include/*)
list(FILTER private INCLUDE REGEX "/detail(/|$)")
if(private)
  message(FATAL_ERROR "private headers installed: ${private}")
endif()
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_CXX_COMPILER=${CXX})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${WORK_DIR}/build/consumer)

execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
                        pkg-config --cflags --libs patchfield
                OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find patchfield under ${prefix}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
step(${CXX} -std=c++17 ${SOURCE_DIR}/main.cpp ${pc_flags} -o ${WORK_DIR}/consumer_pkg_config)
step(${WORK_DIR}/consumer_pkg_config)
