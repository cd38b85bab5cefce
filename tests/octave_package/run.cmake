# Builds the Octave package with its CMake target, then installs, loads and
# runs it in a real Octave (check_package.m).
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target octave-package
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the octave-package target failed")
endif()
execute_process(COMMAND ${OCTAVE_CLI} --norc --no-history --no-window-system --quiet
                        --eval "addpath('${TEST_DIR}'); check_package('${TARBALL}', '${WORK_DIR}', '${SOURCE_DIR}')"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Octave package did not install, load or run")
endif()
