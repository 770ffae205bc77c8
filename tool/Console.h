#pragma once
// patchtool's arguments and output, in UTF-8 like the engine's names. On
// Windows the arguments are read as the system holds them (UTF-16), not
// through the ANSI code page, and text for a console goes out through the
// console's wide call, so every name shows as it is whatever the console's
// code page; output to files and pipes is UTF-8 everywhere.
#include <cstdio>
#include <string>
#include <vector>

#if defined(__MINGW32__)
#define ZTR_PRINTF_FORMAT(string, first) __attribute__((format(gnu_printf, string, first)))
#else
#define ZTR_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#endif

namespace tool {

// The arguments after the program's name.
std::vector<std::string> Arguments(int argc, char** argv);

// `stream` is stdout or stderr.
void Write(std::FILE* stream, const std::string& text);
void Print(std::FILE* stream, const char* format, ...) ZTR_PRINTF_FORMAT(2, 3);
// Whether `stream` shows on a terminal (a console on Windows: NUL is a
// character device too, and the C library calls it a terminal).
bool IsTerminal(std::FILE* stream);

} // namespace tool
