/*
 * Carries the registry, error text, path, file search and open-file calls to Windows and the C
 * runtime. Failures come back as the system's own codes or as empty or false results, not as
 * exceptions of this layer. A key from openLocalMachineKey goes to closeKey, and a handle from
 * findFirst to findClose.
 */
#include "platform/win32/Win32.h"
#include <commdlg.h>
#include <io.h>

#include "platform/win32/Win32SystemOps.h"

namespace platform {

long Win32SystemOps::openLocalMachineKey(const char* subKey, unsigned long access,
                                         RegistryKey& key) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, access, &opened);
    // On failure the caller's key keeps its old value.
    if (result == ERROR_SUCCESS) {
        key = opened;
    }
    return result;
}

long Win32SystemOps::queryValue(RegistryKey key, const char* name, unsigned char* data,
                                unsigned long& size) {
    // On entry the room in `data`, on return the size of the value; for ERROR_MORE_DATA that is
    // the size needed.
    DWORD length = size;
    const LONG result =
        RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, nullptr, data, &length);
    size = length;
    return result;
}

void Win32SystemOps::closeKey(RegistryKey key) {
    RegCloseKey(static_cast<HKEY>(key));
}

std::string Win32SystemOps::systemErrorText(unsigned long code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer
    // where the text would go.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text) {
        result.assign(text, length);
    }
    // The system's buffer belongs to the caller and is freed after the copy. A code without a text
    // gives an empty string.
    if (text) {
        LocalFree(text);
    }
    return result;
}

unsigned long Win32SystemOps::getShortPathName(const char* longPath, char* buffer,
                                               unsigned long size) {
    // The length without the zero if it fits, the size needed with the zero if not, and 0 on
    // failure.
    return GetShortPathNameA(longPath, buffer, size);
}

std::intptr_t Win32SystemOps::findFirst(const char* pattern) {
    _finddata_t entry;
    // The entry found is dropped: the handle alone tells whether something matched, with -1 for no
    // match.
    return _findfirst(pattern, &entry);
}

void Win32SystemOps::findClose(std::intptr_t handle) {
    _findclose(handle);
}

bool Win32SystemOps::getOpenFileName(OpenFileName& record) {
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = static_cast<HWND>(record.hwndOwner);
    dialog.lpstrFilter = record.lpstrFilter;
    dialog.nFilterIndex = 1;
    // The dialog writes the chosen path straight into the record's own buffer, so nothing is
    // copied back afterwards.
    dialog.lpstrFile = record.lpstrFile;
    dialog.nMaxFile = record.nMaxFile;
    dialog.lpstrFileTitle = record.lpstrFileTitle;
    dialog.nMaxFileTitle = record.nMaxFileTitle;
    dialog.lpstrInitialDir = record.lpstrInitialDir;
    dialog.lpstrTitle = record.lpstrTitle;
    dialog.Flags = record.Flags;
    dialog.lpstrDefExt = record.lpstrDefExt;
    return GetOpenFileNameA(&dialog) != FALSE;
}

} // namespace platform
