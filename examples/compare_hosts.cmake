# Runs the C host and the Python host, each in its own folder with the same
# data file name, and fails unless they print the same text and write the
# same bytes.
#
# cmake -DC_HOST=... -DPYTHON=... -DPYTHON_HOST=... -DPYTHON_PATH=...
#       -DLIBRARY=... -DWORK_DIR=... -P compare_hosts.cmake
foreach(host IN ITEMS c python)
  file(REMOVE_RECURSE ${WORK_DIR}/${host})
  file(MAKE_DIRECTORY ${WORK_DIR}/${host})
endforeach()
execute_process(COMMAND ${C_HOST} ${LIBRARY} records.bin
  WORKING_DIRECTORY ${WORK_DIR}/c RESULT_VARIABLE c_result OUTPUT_VARIABLE c_output)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PYTHON_PATH}
  ${PYTHON} ${PYTHON_HOST} ${LIBRARY} records.bin
  WORKING_DIRECTORY ${WORK_DIR}/python RESULT_VARIABLE python_result OUTPUT_VARIABLE python_output
  ERROR_VARIABLE python_error)
if(NOT c_result EQUAL 0 OR NOT python_result EQUAL 0)
  message(FATAL_ERROR "host failed: C ${c_result}, Python ${python_result}\n${python_error}")
endif()
if(NOT c_output STREQUAL python_output)
  message(FATAL_ERROR "the hosts print differently:\nC:\n${c_output}\nPython:\n${python_output}")
endif()
file(SHA256 ${WORK_DIR}/c/records.bin c_hash)
file(SHA256 ${WORK_DIR}/python/records.bin python_hash)
if(NOT c_hash STREQUAL python_hash)
  message(FATAL_ERROR "the hosts wrote different files")
endif()
message(STATUS "${c_output}")
