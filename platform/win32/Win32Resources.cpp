/*
 * Reads strings and the application's name from a loaded module. Both lookups start with a fixed
 * buffer and double it until the text surely fits.
 */
#include "platform/win32/Win32Resources.h"
#include "platform/win32/Win32.h"
#include <vector>

namespace platform {

bool Win32Resources::loadString(unsigned id, std::string& text) {
    const auto module = static_cast<HINSTANCE>(m_module ? m_module : GetModuleHandleA(nullptr));
    // LoadStringA gives no length beforehand: a text that fills the buffer may
    // have been cut, so it is loaded again into a larger one.
    std::vector<char> buffer(256);
    for (;;) {
        const int length = LoadStringA(module, id, buffer.data(), static_cast<int>(buffer.size()));
        // An unknown id and an empty string both give 0, so both count as not found.
        if (length <= 0) {
            text.clear();
            return false;
        }
        // With 256 bytes, length 254 is accepted; 255 might be a cut text and is read again with
        // 512.
        if (static_cast<std::size_t>(length) + 1 < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string Win32Resources::applicationName() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A path that was cut returns the full buffer size, so a smaller length means a whole
        // path.
        if (length < path.size()) {
            return ApplicationNameFromPath(std::string(path.data(), length));
        }
        path.resize(path.size() * 2);
    }
}

std::string ApplicationNameFromPath(const std::string& modulePath) {
    const std::size_t separator = modulePath.find_last_of("\\/:");
    std::string name =
        separator == std::string::npos ? modulePath : modulePath.substr(separator + 1);
    // Only the last dot counts: "Patch.v2.exe" gives "Patch.v2".
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    return name;
}

} // namespace platform
