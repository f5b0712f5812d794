// What the command needs of the operating system beyond standard C++: one
// source file per platform (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorveka::dump {

// Sets stream to binary mode, so that every platform writes the same bytes.
void set_binary(std::FILE* stream);

bool is_terminal(std::FILE* stream);

// True when errno, after a failed write, says that the reader went away.
bool reader_went_away(int error);

// Ends the process as a program whose reader went away ends: killed by
// SIGPIPE where there is one (a shell shows status 141), else status 141.
[[noreturn]] void end_for_closed_pipe();

// The size of the regular file at path; false with a message when it
// cannot be found or is no regular file (only a regular file's size says
// how many records it holds).
bool regular_file_size(const char* path, std::uint64_t& size, std::string& error);

}  // namespace zorveka::dump
