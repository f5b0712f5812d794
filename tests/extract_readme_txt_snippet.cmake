# Writes the C program of the Windows zip's README.txt to OUTPUT: the lines
# indented by four spaces (and the blank lines among them) that follow the
# paragraph naming loaded.c, without their indentation.
#
# cmake -DREADME=packaging/windows/README.txt -DOUTPUT=loaded.c -P extract_readme_txt_snippet.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${README} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(FIND "${text}" "(loaded.c;" start)
set(program "")
if(start GREATER -1)
  string(SUBSTRING "${text}" ${start} -1 text)
  if(text MATCHES "\n\n((    [^\n]*\n|\n)+)")
    string(REGEX REPLACE "(^|\n)    " "\\1" program "${CMAKE_MATCH_1}")
  endif()
endif()
if(NOT program MATCHES "int main")
  message(FATAL_ERROR "${README} holds no indented C program after the paragraph naming loaded.c")
endif()
file(WRITE ${OUTPUT} "${program}")
