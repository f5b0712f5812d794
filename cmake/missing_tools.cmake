# zorveka_missing_tools(<out-var> <variable>...): sets <out-var> to the names,
# comma-separated, of the variables whose tool was not found (empty when all
# were), for tests that fail and name what is missing rather than skip.
function(zorveka_missing_tools out_var)
  set(missing "")
  foreach(tool IN LISTS ARGN)
    if(NOT ${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  string(REPLACE ";" "," missing "${missing}")
  set(${out_var} "${missing}" PARENT_SCOPE)
endfunction()
