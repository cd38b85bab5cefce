# The interpreter that the in-tree Python module (build/python) is built
# for, unless -DPython_EXECUTABLE names one: the first python3 on PATH that
# imports NumPy, so that a python3 without it first on PATH (a pyenv
# interpreter, say) does not take the build from Debian's /usr/bin/python3.
# With none that imports NumPy, FindPython's own choice. pip passes the
# interpreter that runs it (setup.py).
if(NOT Python_EXECUTABLE)
  string(REPLACE ":" ";" path_dirs "$ENV{PATH}")
  list(APPEND path_dirs /usr/bin)
  foreach(dir IN LISTS path_dirs)
    set(candidate "${dir}/python3")
    if(NOT dir OR IS_DIRECTORY "${candidate}" OR NOT EXISTS "${candidate}")
      continue()
    endif()
    execute_process(COMMAND "${candidate}" -c "import numpy" RESULT_VARIABLE missing
                    OUTPUT_QUIET ERROR_QUIET)
    if(missing EQUAL 0)
      set(Python_EXECUTABLE "${candidate}" CACHE FILEPATH
          "The Python of the in-tree module: the first python3 on PATH that imports NumPy")
      message(STATUS "Python module for ${candidate} (the first python3 on PATH that imports NumPy)")
      break()
    endif()
  endforeach()
endif()
