/*
 * Formats printf-style text into a string of just the right size and passes it to Write.
 */
#include "tool/Console.h"

#include <cstdarg>

namespace tool {

void Print(std::FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // Measuring the length uses up `arguments`, so the second pass needs its own copy.
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    Write(stream, text);
}

} // namespace tool
