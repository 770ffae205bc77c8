#pragma once
// How the program reaches the patch engine: the Windows build calls the DLL's
// ordinal 1, native tests a scripted double.
#include "platform/PatchEngine.h"

namespace platform {

class EngineOps {
public:
    virtual ~EngineOps() = default;
    virtual int32_t apply(const char* commandLine, PatchCallback callback, int32_t flags) = 0;
};

} // namespace platform
