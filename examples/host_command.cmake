# For the host checks run with cmake -P: fails at once when the build did not
# find a tool the host needs (MISSING), and sets host_command to the command
# after "--", which must be there.
if(MISSING)
  message(FATAL_ERROR "the ${HOST} host needs ${MISSING}, not found when the build was configured; "
    "scripts/deps.sh test installs them (then configure again)")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/command_after_separator.cmake)
set(host_command "${command_after_separator}")
if(NOT host_command)
  message(FATAL_ERROR "no host command after --")
endif()
