# Windows programs that use the DLL as a developer's would, built beside it
# (they run under the build's emulator, see zorveka_windows_consumer_tests
# below):
# - zorveka_stdcall_consumer: stdcall_default_consumer.c with mingw-w64,
#   against libZORVEKA.dll.a, with -mrtd on i686 (stdcall by default);
# - stdcall_consumer_msvc.exe: the same source for Microsoft's ABI, with
#   clang -mrtd on i686 and lld-link against ZORVEKA.lib, when clang-14 and
#   lld-link are found;
# - zorveka_readme_txt_host: the C program of the zip's README.txt, taken
#   from the text, built with -Wall -Wextra -Werror.
# On x86_64 there is one calling convention and no -mrtd: the same programs
# are the 64-bit build's counterparts.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(zorveka_windows_arch i686)
  set(stdcall_default -mrtd)
  set(entry _consumer_start)
else()
  set(zorveka_windows_arch x86_64)
  set(stdcall_default "")
  set(entry consumer_start)
endif()

add_executable(zorveka_stdcall_consumer stdcall_default_consumer.c)
target_include_directories(zorveka_stdcall_consumer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# Optimised without a frame pointer whatever the build type: a call that left
# its arguments on the stack (a convention mismatch) then breaks the program
# (measured: it crashes under wine) instead of being undone by the frame's
# leave.
target_compile_options(zorveka_stdcall_consumer PRIVATE
  ${stdcall_default} -O2 -fomit-frame-pointer -Wall -Wextra -Werror)
target_link_options(zorveka_stdcall_consumer PRIVATE -nostdlib -nostartfiles "LINKER:--entry=${entry}")
if(stdcall_default)
  # GCC -mrtd leaves even declared stdcall names undecorated: the program's
  # calls name ExitProcess where mingw-w64's libkernel32.a has ExitProcess@4,
  # so it links an import library of its five functions under those names.
  set(kernel32_def ${CMAKE_CURRENT_BINARY_DIR}/stdcall_consumer_kernel32.def)
  set(kernel32_lib ${CMAKE_CURRENT_BINARY_DIR}/libstdcall_consumer_kernel32.a)
  file(WRITE ${kernel32_def}
    "LIBRARY KERNEL32.dll\nEXPORTS\nExitProcess\nGetProcAddress\nGetStdHandle\nLoadLibraryA\nWriteFile\n")
  add_custom_command(OUTPUT ${kernel32_lib}
    COMMAND ${CMAKE_DLLTOOL} -d ${kernel32_def} -l ${kernel32_lib} DEPENDS ${kernel32_def})
  add_custom_target(zorveka_stdcall_consumer_kernel32 DEPENDS ${kernel32_lib})
  add_dependencies(zorveka_stdcall_consumer zorveka_stdcall_consumer_kernel32)
  target_link_libraries(zorveka_stdcall_consumer PRIVATE zorveka ${kernel32_lib})
else()
  target_link_libraries(zorveka_stdcall_consumer PRIVATE zorveka kernel32)
endif()

find_program(ZORVEKA_CLANG clang-14)
find_program(ZORVEKA_LLD_LINK lld-link)
set(ZORVEKA_MSVC_CONSUMERS OFF)
if(ZORVEKA_CLANG AND ZORVEKA_LLD_LINK AND TARGET zorveka_msvc_import_library)
  set(ZORVEKA_MSVC_CONSUMERS ON)
  set(msvc_consumer ${PROJECT_BINARY_DIR}/stdcall_consumer_msvc.exe)
  add_custom_command(OUTPUT ${msvc_consumer}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/link_msvc_program.sh ${zorveka_windows_arch}
      ${CMAKE_CURRENT_SOURCE_DIR}/stdcall_default_consumer.c ${PROJECT_SOURCE_DIR}/include
      ${PROJECT_BINARY_DIR}/ZORVEKA.lib ${msvc_consumer} -I ${CMAKE_CURRENT_SOURCE_DIR} ${stdcall_default}
    DEPENDS stdcall_default_consumer.c support/function_table.h link_msvc_program.sh
      ${PROJECT_SOURCE_DIR}/include/zorveka.h zorveka_msvc_import_library)
  add_custom_target(zorveka_stdcall_consumer_msvc ALL DEPENDS ${msvc_consumer})
endif()

set(readme_txt_program ${CMAKE_CURRENT_BINARY_DIR}/readme_txt_loaded.c)
add_custom_command(OUTPUT ${readme_txt_program}
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
    -DOUTPUT=${readme_txt_program} -P ${CMAKE_CURRENT_SOURCE_DIR}/extract_readme_txt_snippet.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt extract_readme_txt_snippet.cmake)
add_executable(zorveka_readme_txt_host ${readme_txt_program})
target_include_directories(zorveka_readme_txt_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(zorveka_readme_txt_host PRIVATE -Wall -Wextra -Werror)
add_dependencies(zorveka_readme_txt_host zorveka)

# Registers the runs, once the test platform is set up: each program must
# write the C host's file both ways (examples/roundtrip_records.hex).
function(zorveka_windows_consumer_tests)
  set(programs mingw $<TARGET_FILE:zorveka_stdcall_consumer>)
  if(ZORVEKA_MSVC_CONSUMERS)
    list(APPEND programs msvc ${PROJECT_BINARY_DIR}/stdcall_consumer_msvc.exe)
  endif()
  # They print before they can fail: under wine, through wine_run.sh.
  set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
  if(ZORVEKA_WINE_RUN)
    set(runner ${ZORVEKA_WINE_RUN})
  endif()
  while(programs)
    list(POP_FRONT programs toolchain program)
    set(name ${toolchain}_stdcall_default_consumer_writes_the_c_hosts_file)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -DEXPECTED=${PROJECT_SOURCE_DIR}/examples/roundtrip_records.hex
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/work/${toolchain}_stdcall_consumer
        "-DFILES=linked.bin;loaded.bin"
        -P ${PROJECT_SOURCE_DIR}/examples/check_records.cmake -- ${runner} ${program})
    zorveka_needs_emulator(${name})
  endwhile()

  # It loads ZORVEKA.dll from its own folder, writes values.bin in the
  # folder it runs in and prints the two values it wrote.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/work/readme_txt)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME readme_txt_program_runs COMMAND zorveka_readme_txt_host WORKING_DIRECTORY ${work})
  set_tests_properties(readme_txt_program_runs PROPERTIES PASS_REGULAR_EXPRESSION "^-2\r?\n7\r?\n$")
  zorveka_needs_emulator(readme_txt_program_runs)
endfunction()
