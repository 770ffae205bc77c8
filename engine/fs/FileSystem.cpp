/*
 * Gives file system errors their wording and takes paths apart or joins them purely as text,
 * without touching the disk. Slash and backslash both count as separators on every platform.
 * RelativeToRoot uses JoinPath and SplitPath to decide whether a path lies under a root.
 */
#include "engine/fs/FileSystem.h"

namespace engine {

const char* FsErrorText(FsError error) {
    switch (error) {
    case FsError::none:
        return "no error";
    case FsError::notFound:
        return "not found";
    case FsError::inUse:
        return "in use by another program";
    case FsError::accessDenied:
        return "access denied";
    case FsError::noSpace:
        return "not enough disk space";
    case FsError::notEmpty:
        return "directory not empty";
    case FsError::exists:
        return "something is already there";
    case FsError::link:
        return "a symbolic link is in the way, which the patch does not follow";
    case FsError::notAFile:
        return "not a regular file";
    case FsError::io:
        break;
    }
    return "input/output error";
}

static bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string JoinPath(const std::string& directory, const std::string& relative) {
    if (directory.empty())
        return relative;
    if (IsSeparator(directory.back()))
        return directory + relative;
    return directory + '/' + relative;
}

// Cuts at the last separator: a/b gives a, while /a and a bare name both give an empty string.
std::string ParentPath(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1]))
            return path.substr(0, i - 1);
    }
    return {};
}

bool RelativeToRoot(const std::string& root, const std::string& path, std::string& relative) {
    relative.clear();
    if (path == root)
        return true;
    // The prefix ends in a separator, so with root /game the path /game2/x does not match.
    std::string prefix = JoinPath(root, "");
    if (root.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    relative = path.substr(prefix.size());
    for (const std::string& component : SplitPath(relative)) {
        // Refuses a//b, a trailing separator and dot components, which could lead out of the root.
        // The relative text is still filled in then, so only the result counts.
        if (component.empty() || component == "." || component == "..")
            return false;
    }
    return true;
}

std::vector<std::string> SplitPath(const std::string& relative) {
    // Starts with one component, so an empty string yields one empty component, never an empty
    // list.
    std::vector<std::string> components(1);
    for (char c : relative) {
        if (IsSeparator(c))
            components.emplace_back();
        else
            components.back() += c;
    }
    return components;
}

} // namespace engine
