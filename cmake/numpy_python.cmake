# ZORVEKA_NUMPY_PYTHON: a Python that imports NumPy, or ...-NOTFOUND.
# Debian's python3-numpy is for Debian's own python3, which another python3
# ahead of it on PATH (a virtual environment, pyenv) may hide.
find_program(ZORVEKA_NUMPY_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(ZORVEKA_NUMPY_PYTHON)
  execute_process(COMMAND ${ZORVEKA_NUMPY_PYTHON} -c "import numpy"
    RESULT_VARIABLE numpy_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT numpy_result EQUAL 0)
    set(ZORVEKA_NUMPY_PYTHON ZORVEKA_NUMPY_PYTHON-NOTFOUND)
  endif()
endif()
