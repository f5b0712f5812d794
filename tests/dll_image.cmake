# Checks the built DLL as a file, with the build's objdump: this runs on the
# build machine, so it covers DLLs that cannot be run here (32-bit Windows).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(image_format pei-i386)
else()
  set(image_format pei-x86-64)
endif()
add_test(NAME dll_image_exports_imports_and_format
  COMMAND ${CMAKE_COMMAND}
    -DOBJDUMP=${CMAKE_OBJDUMP}
    -DDLL=$<TARGET_FILE:zorveka>
    -DFORMAT=${image_format}
    -DEXPORT_LIST=${PROJECT_SOURCE_DIR}/exports/exported_names.txt
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_dll_image.cmake)
