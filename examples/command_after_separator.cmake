# For scripts run with cmake -P: sets command_after_separator to the
# arguments that follow "--" on cmake's command line (empty without one).
set(command_after_separator "")
set(after_separator OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(after_separator)
    list(APPEND command_after_separator "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after_separator ON)
  endif()
endforeach()
