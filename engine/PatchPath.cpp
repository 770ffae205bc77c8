#include "engine/PatchPath.h"

#include <cstring>
#include <string_view>

namespace engine {
namespace {

bool IsDeviceName(std::string_view component) {
    std::string base = FoldCase(std::string(component.substr(0, component.find('.'))));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
        base == "conout$")
        return true;
    if (base.size() != 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0))
        return false;
    // Windows also reserves the superscript digits 1, 2 and 3 of its code page.
    unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool CheckComponent(std::string_view component, std::string& problem) {
    if (component.empty()) {
        problem = "has an empty component (a leading, doubled or trailing '/')";
        return false;
    }
    if (component == "." || component == "..") {
        problem = "has a '.' or '..' component";
        return false;
    }
    for (char c : component) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == ':') {
            problem = "has a ':' (a drive letter or a stream name)";
            return false;
        }
        if (byte < 0x20 || byte == 0x7F || std::strchr("<>\"|?*", c)) {
            problem = "has a character that Windows does not allow in names";
            return false;
        }
    }
    if (component.back() == '.' || component.back() == ' ') {
        problem = "has a name ending in a dot or a blank";
        return false;
    }
    if (IsDeviceName(component)) {
        problem = "names a device";
        return false;
    }
    return true;
}

} // namespace

bool CheckPatchPath(const std::string& path, std::string& problem) {
    if (path.empty()) {
        problem = "is empty";
        return false;
    }
    if (path.size() > kMaxPathLength) {
        problem = "is longer than " + std::to_string(kMaxPathLength) + " bytes";
        return false;
    }
    if (path.find('\\') != std::string::npos) {
        problem = "has a backslash (components are separated by '/')";
        return false;
    }
    if (path.front() == '/') {
        problem = "is absolute";
        return false;
    }
    std::string_view rest = path;
    for (;;) {
        std::size_t slash = rest.find('/');
        if (!CheckComponent(rest.substr(0, slash), problem))
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

std::string FoldCase(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

} // namespace engine
