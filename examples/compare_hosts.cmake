# Runs the C host and another host, each in its own folder with the same data
# file name, and fails unless they write the same bytes and print the same
# values: the whole text (COMPARE=all) or the "record ..." lines
# (COMPARE=records, for hosts that print checks of their own instead of a
# hex dump). MISSING names tools the build did not find, and fails at once.
#
# cmake -DC_HOST=... -DLIBRARY=... -DWORK_DIR=... -DHOST=name [-DCOMPARE=all|records]
#       [-DMISSING=tools] -P compare_hosts.cmake -- host command...
# The host command gets the data file name appended; it carries the library
# path itself where the host takes one.
include(${CMAKE_CURRENT_LIST_DIR}/host_command.cmake)
if(NOT COMPARE)
  set(COMPARE all)
endif()

foreach(folder IN ITEMS c ${HOST})
  file(REMOVE_RECURSE ${WORK_DIR}/${folder})
  file(MAKE_DIRECTORY ${WORK_DIR}/${folder})
endforeach()
execute_process(COMMAND ${C_HOST} ${LIBRARY} records.bin
  WORKING_DIRECTORY ${WORK_DIR}/c RESULT_VARIABLE c_result OUTPUT_VARIABLE c_output)
execute_process(COMMAND ${host_command} records.bin
  WORKING_DIRECTORY ${WORK_DIR}/${HOST} RESULT_VARIABLE host_result OUTPUT_VARIABLE host_output
  ERROR_VARIABLE host_error)
if(NOT c_result EQUAL 0 OR NOT host_result EQUAL 0)
  message(FATAL_ERROR "host failed: C ${c_result}, ${HOST} ${host_result}\n${host_output}${host_error}")
endif()

if(COMPARE STREQUAL "records")
  string(REGEX MATCHALL "record [^\n]*\n" c_compared "${c_output}")
  string(REGEX MATCHALL "record [^\n]*\n" host_compared "${host_output}")
else()
  set(c_compared "${c_output}")
  set(host_compared "${host_output}")
endif()
if(NOT c_compared OR NOT c_compared STREQUAL host_compared)
  message(FATAL_ERROR "the hosts print differently:\nC:\n${c_output}\n${HOST}:\n${host_output}")
endif()
file(SHA256 ${WORK_DIR}/c/records.bin c_hash)
file(SHA256 ${WORK_DIR}/${HOST}/records.bin host_hash)
if(NOT c_hash STREQUAL host_hash)
  message(FATAL_ERROR "the ${HOST} host wrote other bytes than the C host")
endif()
message(STATUS "${host_output}")
