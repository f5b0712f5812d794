# zorveka_strip_comment(TARGET DIR COMPONENT): a stripped install (cpack,
# cmake --install --strip) of TARGET into DIR drops the compiler's .comment
# section too, which nothing reads.
function(zorveka_strip_comment target dir component)
  if(NOT WIN32 AND CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
  endif()
endfunction()
