/*
 * Splits the apply command's text into a directory and a patch path inside it, and converts paths
 * for display.
 */
#include "engine/CommandLine.h"

#include "engine/fs/FileSystem.h"

namespace engine {

bool ParseApplyCommand(const std::string& text, ApplyCommand& command) {
    std::size_t blank = text.rfind(' ');
    // "a b c" gives "a b" and "c"; " c" and "a " are refused, leaving `command` untouched.
    if (blank == std::string::npos || blank == 0 || blank + 1 == text.size())
        return false;
    command.directory = text.substr(0, blank);
    command.patchPath = JoinPath(command.directory, text.substr(blank + 1));
    return true;
}

std::string DisplayPath(const std::string& path) {
#if defined(_WIN32)
    std::string shown = path;
    for (char& c : shown) {
        if (c == '/')
            c = '\\';
    }
    return shown;
#else
    return path;
#endif
}

} // namespace engine
