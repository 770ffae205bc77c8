#pragma once
// The paths a patch may name: relative to the product directory, components
// separated by '/', and safe to create on Windows as on POSIX systems.
#include <string>
#include <string_view>

namespace engine {

constexpr std::size_t kMaxPathLength = 1024;

// Whether `path` is safe. Refused: text that is not UTF-8, empty paths and
// components, absolute paths, drive letters, UNC paths, "." and "..",
// backslashes, ':' (drive letters and alternate streams), the characters
// Windows forbids, control characters, names ending in a dot or a blank, and
// device names (CON, PRN, AUX, NUL, COM0-9 and COM¹²³, LPT likewise, CONIN$,
// CONOUT$, with or without an extension). On refusal, `problem` says why.
bool CheckPatchPath(const std::string& path, std::string& problem);

// Whether `text` is well-formed UTF-8: shortest forms, no surrogates, nothing
// past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// `text` with every byte that is not part of UTF-8, every control character and
// every backslash written as \xNN, so that a terminal shows the name as it is.
std::string EscapeName(std::string_view text);

// `text` as Windows compares names: each character of the Basic Multilingual
// Plane in its simple upper case (generated from the Unicode Character
// Database), as Windows upper-cases each UTF-16 unit alone; characters outside
// that plane and bytes that are not UTF-8 are kept. Names Windows treats as one
// compare equal.
std::string FoldCase(const std::string& text);

} // namespace engine
