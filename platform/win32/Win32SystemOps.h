#pragma once
// The system services of the Windows build: ADVAPI32's registry, KERNEL32's
// error texts and short path names, the runtime's _findfirst and COMDLG32's
// open-file dialog.
#include "platform/SystemOps.h"

namespace platform {

class Win32SystemOps : public SystemOps {
public:
    long openLocalMachineKey(const char* subKey, unsigned long access, RegistryKey& key) override;
    long queryValue(RegistryKey key, const char* name, unsigned char* data,
                    unsigned long& size) override;
    void closeKey(RegistryKey key) override;
    std::string systemErrorText(unsigned long code) override;
    unsigned long getShortPathName(const char* longPath, char* buffer, unsigned long size) override;
    std::intptr_t findFirst(const char* pattern) override;
    void findClose(std::intptr_t handle) override;
    bool getOpenFileName(OpenFileName& record) override;
};

} // namespace platform
