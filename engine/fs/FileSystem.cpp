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

std::string ParentPath(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1]))
            return path.substr(0, i - 1);
    }
    return {};
}

} // namespace engine
