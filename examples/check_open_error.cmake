# Runs a host in its --why-open-failed mode on a file that does not exist, in
# a fresh folder, and fails unless it prints the OS error that OpenRead left:
# ENOENT (2) on Linux, the same on every host.
#
# cmake -DWORK_DIR=... -DHOST=name [-DMISSING=tools] [-DEMULATOR=...] -P check_open_error.cmake -- host command...
# The host command gets "missing.bin --why-open-failed" appended; EMULATOR,
# a list, goes before it (see check_records.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/host_command.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EMULATOR} ${host_command} missing.bin --why-open-failed
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the ${HOST} host failed (${result}):\n${output}${error}")
endif()
if(NOT output MATCHES "OpenRead\\(missing\\.bin\\) failed: error 2( [^\n]*)?\n")
  message(FATAL_ERROR "the ${HOST} host did not report ENOENT (2):\n${output}${error}")
endif()
if(EXISTS ${WORK_DIR}/missing.bin)
  message(FATAL_ERROR "the ${HOST} host created missing.bin")
endif()
message(STATUS "${output}")
