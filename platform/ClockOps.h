#pragma once
// A millisecond clock, for pacing work on the GUI thread. One Win32
// implementation (the system's tick count) and one recording double for
// native tests.
#include <cstdint>

namespace platform {

class ClockOps {
public:
    virtual ~ClockOps() = default;

    // Milliseconds since an arbitrary start. The count wraps around after
    // 2^32 ms, so an interval is a difference taken in unsigned 32-bit arithmetic.
    virtual uint32_t milliseconds() = 0;
};

} // namespace platform
