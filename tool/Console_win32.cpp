/*
 * Converts between the tool's UTF-8 and the UTF-16 of the Windows command line and console, and
 * writes bytes unchanged to any other output.
 */
#include "tool/Console.h"

#include "engine/Utf16.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

namespace tool {

std::vector<std::string> Arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the command line can't be split, the caller sees no arguments.
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(engine::Utf8FromUtf16(wide[i], wcslen(wide[i])));
    // The array and its strings are one block, freed by this single call.
    LocalFree(wide);
    return arguments;
}

void Write(std::FILE* stream, const std::string& text) {
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, so files, pipes and NUL take this branch. Empty
    // text does too, as MultiByteToWideChar rejects a length of 0.
    if (text.empty() || !GetConsoleMode(handle, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What went through the C library's buffer comes out first.
    std::fflush(stream);
    // This first call only counts the UTF-16 units. The length is passed explicitly, so no
    // terminator is counted or written.
    int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
                          &mode) != 0;
}

} // namespace tool
