#pragma once
// The paths a patch may name: relative to the product directory, components
// separated by '/', and safe to create on Windows as on POSIX systems.
#include <string>

namespace engine {

constexpr std::size_t kMaxPathLength = 1024;

// Whether `path` is safe. Refused: empty paths and components, absolute paths,
// drive letters, UNC paths, "." and "..", backslashes, ':' (drive letters and
// alternate streams), the characters Windows forbids, control characters,
// names ending in a dot or a blank, and device names (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, CONIN$, CONOUT$, with or without an extension). On refusal,
// `problem` says why.
bool CheckPatchPath(const std::string& path, std::string& problem);

// ASCII letters folded to lower case: names Windows treats as one compare equal.
std::string FoldCase(const std::string& text);

} // namespace engine
