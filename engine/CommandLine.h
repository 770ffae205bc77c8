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

// `commandLine` is UTF-8, decoded from the caller's code page beforehand, so
// that the blank and the backslashes are found on characters. False when
// either part is empty.
bool ParseApplyCommand(const std::string& commandLine, ApplyCommand& command);

// A patch path as the system writes paths ('\' between components on Windows).
std::string DisplayPath(const std::string& path);

} // namespace engine
