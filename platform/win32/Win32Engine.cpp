/*
 * Hands the arguments unchanged to PatchApply and returns its result.
 */
#include "platform/win32/Win32Engine.h"

namespace platform {

int32_t Win32Engine::apply(const char* commandLine, PatchCallback callback, int32_t flags) {
    return PatchApply(commandLine, callback, flags);
}

} // namespace platform
