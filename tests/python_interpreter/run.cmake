# The in-tree Python module's interpreter, when a python3 without NumPy comes
# first on PATH: a stand-in for one (it fails every -c) goes first, and a
# configure of a project that includes cmake/PythonInterpreter.cmake must
# pick the next python3, one that imports NumPy.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P run.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/bin ${WORK_DIR}/project)
file(WRITE ${WORK_DIR}/bin/python3 "#!/bin/sh\nexit 1\n")
file(CHMOD ${WORK_DIR}/bin/python3 PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK_DIR}/project/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.20)\nproject(interpreter NONE)\n"
  "include(${SOURCE_DIR}/cmake/PythonInterpreter.cmake)\n"
  "message(STATUS \"chosen: \${Python_EXECUTABLE}\")\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}"
          ${CMAKE_COMMAND} -S ${WORK_DIR}/project -B ${WORK_DIR}/build
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the configure failed:\n${out}${err}")
endif()
string(REGEX MATCH "chosen: ([^\n]*)" found "${out}")
set(chosen "${CMAKE_MATCH_1}")
if(chosen STREQUAL "" OR chosen STREQUAL "${WORK_DIR}/bin/python3")
  message(FATAL_ERROR "the python3 without NumPy was chosen, or none: '${chosen}'\n${out}")
endif()
execute_process(COMMAND ${chosen} -c "import numpy" RESULT_VARIABLE missing)
if(NOT missing EQUAL 0)
  message(FATAL_ERROR "${chosen} does not import NumPy")
endif()
message(STATUS "the in-tree module is built for ${chosen}")
