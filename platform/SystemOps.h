#pragma once
// The system services the product locator relies on: the registry, the
// system's error texts, short (8.3) path names, directory-entry probes and the
// open-file dialog. One Win32 implementation and one recording double for
// native tests. Each call keeps the result conventions of the Win32 or runtime
// call it stands for, so the logic above reads as it would on Windows.
#include "platform/WindowsValues.h"
#include <cstdint>
#include <string>

namespace platform {

// An open registry key (HKEY in the Windows build).
using RegistryKey = void*;

// The open-file dialog's settings and results: the fields of the Win32
// OPENFILENAMEA record that the program uses, with their names.
struct OpenFileName {
    void* hwndOwner = nullptr; // null: a dialog owned by no window
    const char* lpstrFilter =
        nullptr; // pairs of label and pattern, each NUL-terminated; ends in an empty text
    char* lpstrFile = nullptr;             // in: initial file name; out: full path of the choice
    unsigned long nMaxFile = 0;            // size of lpstrFile in bytes
    char* lpstrFileTitle = nullptr;        // out: name part of the choice
    unsigned long nMaxFileTitle = 0;       // size of lpstrFileTitle in bytes
    const char* lpstrInitialDir = nullptr; // null: the system's choice
    const char* lpstrTitle = nullptr;      // null: the system's default title
    unsigned long Flags = 0;               // OFN_ flags
    const char* lpstrDefExt = nullptr;     // appended when the user types a name without extension
};

class SystemOps {
public:
    virtual ~SystemOps() = default;

    // RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, access, &key): ERROR_SUCCESS
    // with `key` open, or a system error code (ERROR_FILE_NOT_FOUND for a
    // missing key) with `key` untouched.
    virtual long openLocalMachineKey(const char* subKey, unsigned long access,
                                     RegistryKey& key) = 0;
    // RegQueryValueExA(key, name, null, null, data, &size), the value's type not
    // asked for. `size` is the room in `data` on entry and the value's length in
    // bytes on return. ERROR_SUCCESS when the stored bytes were copied as they
    // stand (a text value may lack its terminating NUL); ERROR_MORE_DATA when
    // they need more than `size` bytes (`data` then holds no defined content);
    // ERROR_FILE_NOT_FOUND for a missing value.
    virtual long queryValue(RegistryKey key, const char* name, unsigned char* data,
                            unsigned long& size) = 0;
    virtual void closeKey(RegistryKey key) = 0;

    // The system's description of error `code` in the user's default language
    // (FormatMessageA from the system, language 0x400), as it comes, usually
    // ending in "\r\n"; empty when the system has none.
    virtual std::string systemErrorText(unsigned long code) = 0;

    // GetShortPathNameA(longPath, buffer, size): the length of the short form
    // without its NUL when it was written to `buffer`; the size it needs,
    // NUL included, when `size` is too small (nothing written); 0 on failure,
    // for example for a path that does not exist.
    virtual unsigned long getShortPathName(const char* longPath, char* buffer,
                                           unsigned long size) = 0;

    // _findfirst(pattern, ...): a search handle greater than 0 when a directory
    // entry matches (file or folder, hidden or not), -1 when none does.
    virtual std::intptr_t findFirst(const char* pattern) = 0;
    // _findclose(handle).
    virtual void findClose(std::intptr_t handle) = 0;

    // GetOpenFileNameA(&record): runs the modal open-file dialog; true when the
    // user confirmed a file, whose path and name are then in the record's
    // buffers; false on cancel or when the dialog could not open.
    virtual bool getOpenFileName(OpenFileName& record) = 0;
};

} // namespace platform
