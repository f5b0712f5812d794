# Runs a host in a fresh folder and fails unless it succeeds and each data
# file it wrote holds exactly the bytes of the committed hex dump EXPECTED
# (examples/roundtrip_records.hex, the C host's file).
#
# EMULATOR, a list, goes before the command (given apart, since cmake would
# take the emulator's options, such as qemu's -L, for its own).
#
# cmake -DEXPECTED=... -DWORK_DIR=... -DFILES=a.bin[;b.bin] [-DEMULATOR=...] -P check_records.cmake -- command...
include(${CMAKE_CURRENT_LIST_DIR}/command_after_separator.cmake)
set(command "${command_after_separator}")
if(NOT command OR NOT FILES)
  message(FATAL_ERROR "usage: cmake -DEXPECTED=... -DWORK_DIR=... -DFILES=... -P check_records.cmake -- command...")
endif()

file(STRINGS ${EXPECTED} lines REGEX "^[0-9a-f ]+$")
string(REPLACE ";" "" expected "${lines}")
string(REPLACE " " "" expected "${expected}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EMULATOR} ${command} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${command} failed (${result}):\n${output}${error}")
endif()
foreach(name IN LISTS FILES)
  if(NOT EXISTS ${WORK_DIR}/${name})
    message(FATAL_ERROR "the host wrote no ${name}")
  endif()
  file(READ ${WORK_DIR}/${name} written HEX)
  if(NOT written STREQUAL expected)
    message(FATAL_ERROR "${name} holds\n  ${written}\nnot the C host's\n  ${expected}")
  endif()
  string(LENGTH "${written}" digits)
  math(EXPR bytes "${digits} / 2")
  message(STATUS "${name}: the C host's ${bytes} bytes")
endforeach()
