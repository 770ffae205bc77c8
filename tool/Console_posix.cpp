/*
 * Passes arguments and text through byte for byte, without converting them.
 */
#include "tool/Console.h"

#include <unistd.h>

namespace tool {

std::vector<std::string> Arguments(int argc, char** argv) {
    // With an `argc` of 0 there is no program name to skip.
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

} // namespace tool
