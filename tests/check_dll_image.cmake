# Fails unless the DLL given as DLL:
# - is a FORMAT image (pei-i386 must also be PE32, pei-x86-64 PE32+);
# - is named ZORVEKA.dll in its export table and exports exactly the names of
#   EXPORT_LIST, undecorated, with ordinals 1 to N in alphabetical order;
# - imports only KERNEL32.dll and the C runtime msvcrt.dll;
# - on i386, lets the caller remove the arguments: no exported function
#   returns with "ret $n", which only a callee-cleans function does.
# usage: cmake -DOBJDUMP=... -DDLL=... -DFORMAT=... -DEXPORT_LIST=... -P check_dll_image.cmake
cmake_minimum_required(VERSION 3.20)

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# Format.
if(NOT headers MATCHES "file format ${FORMAT}\n")
  problem("not a ${FORMAT} image")
endif()
if(FORMAT STREQUAL "pei-i386")
  set(magic "010b\t\\(PE32\\)")
else()
  set(magic "020b\t\\(PE32\\+\\)")
endif()
if(NOT headers MATCHES "Magic\t+${magic}")
  problem("optional header magic is not ${magic}")
endif()

# Exports: the name-pointer table lists each name with its index into the
# address table; the ordinal is that index plus the ordinal base.
if(NOT headers MATCHES "\nName[ \t]+[0-9a-f]+ ZORVEKA\\.dll\n")
  problem("the export table does not name the module ZORVEKA.dll")
endif()
if(NOT headers MATCHES "Ordinal Base[ \t]+([0-9]+)")
  problem("no export table")
endif()
set(base ${CMAKE_MATCH_1})
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[[ 0-9]+\\] [^\n]*\n)*" table "${headers}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]*" entries "${table}")
file(STRINGS ${EXPORT_LIST} expected)
set(sorted ${expected})
list(SORT sorted)
if(NOT sorted STREQUAL expected)
  problem("${EXPORT_LIST} is not in alphabetical order")
endif()
set(exported "")
set(ordinal 0)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\\[ *([0-9]+)\\] (.*)" ignored "${entry}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
  list(APPEND exported "${CMAKE_MATCH_2}@${ordinal}")
endforeach()
set(wanted "")
set(ordinal 0)
foreach(name IN LISTS expected)
  math(EXPR ordinal "${ordinal} + 1")
  list(APPEND wanted "${name}@${ordinal}")
endforeach()
if(NOT exported STREQUAL wanted)
  problem("exports (name@ordinal) are\n    ${exported}\n  expected\n    ${wanted}")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${headers}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    problem("imports ${dll}, which is not a system DLL")
  endif()
endforeach()
if(NOT imports)
  problem("no import table")
endif()

# Calling convention of the 32-bit exports.
if(FORMAT STREQUAL "pei-i386")
  execute_process(COMMAND ${OBJDUMP} -d ${DLL} OUTPUT_VARIABLE code RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -d ${DLL} failed")
  endif()
  foreach(name IN LISTS expected)
    # From the function's label to the blank line before the next label.
    string(FIND "${code}" " <_${name}>:\n" start)
    set(body "")
    if(start GREATER -1)
      string(SUBSTRING "${code}" ${start} -1 body)
      string(FIND "${body}" "\n\n" end)
      string(SUBSTRING "${body}" 0 ${end} body)
    endif()
    if(NOT body)
      problem("no code labelled _${name} (a callee-cleans function would be _${name}@n)")
    elseif(body MATCHES "\tret +\\$")
      problem("${name} removes its own arguments (ret $n)")
    endif()
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "${DLL}:\n${problems}")
endif()
message(STATUS "${DLL}: ${FORMAT}, ${base}-based ordinals for ${exported}; imports ${imports}")
