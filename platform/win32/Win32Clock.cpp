#include "platform/win32/Win32.h"
// Win32.h first: it must come before our framework-shaped headers.
#include "platform/win32/Win32Clock.h"

namespace platform {

// GetTickCount reads a counter the system keeps, with no call into the
// kernel: cheap enough for every engine event. Its steps of 10-16 ms are
// fine for pacing at 100 ms.
uint32_t Win32Clock::milliseconds() {
    return GetTickCount();
}

} // namespace platform
