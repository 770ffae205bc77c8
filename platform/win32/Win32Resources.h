#pragma once
// The program's resources in the Windows build: the string table compiled
// into the module, and the application's name from the module's file name.
#include "platform/ResourceOps.h"
#include <string>

namespace platform {

class Win32Resources : public ResourceOps {
public:
    // `module` is the HMODULE whose resources are read; null: the executable.
    explicit Win32Resources(void* module = nullptr) : m_module(module) {}

    bool loadString(unsigned id, std::string& text) override;
    std::string applicationName() override;

private:
    void* m_module;
};

// The file name of `modulePath` without its extension: what follows the last
// backslash, slash or colon, cut at its last dot. A dot in a folder's name
// is not an extension ("C:\My.Dir\Patch" gives "Patch").
std::string ApplicationNameFromPath(const std::string& modulePath);

} // namespace platform
