#pragma once

namespace platform {

// An HWND in the Windows build; an opaque token handed out by the recording double natively.
using WindowHandle = void*;

} // namespace platform
