#pragma once
// The apply entry's command line: "DIRECTORY PATCHFILE". The directory may
// hold blanks (when it could not be shortened) and end in a backslash; the
// patch file's name has no blank, so the two part at the last blank.
#include <string>

namespace engine {

struct ApplyCommand {
    std::string directory;
    std::string patchPath; // the patch file, inside the directory
};

// False when the text is null or either part is empty.
bool ParseApplyCommand(const char* commandLine, ApplyCommand& command);

// A patch path as the system writes paths ('\' between components on Windows).
std::string DisplayPath(const std::string& path);

} // namespace engine
