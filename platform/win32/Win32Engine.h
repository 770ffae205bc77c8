#pragma once
// The patch engine in the Windows build: ordinal 1 of PATCHW32.dll, imported
// through the import library made from PATCHW32.def (CMake target
// ztr_patchw32_import). A program that uses this needs the DLL to start.
#include "platform/EngineOps.h"

namespace platform {

class Win32Engine : public EngineOps {
public:
    int32_t apply(const char* commandLine, PatchCallback callback, int32_t flags) override;
};

} // namespace platform
