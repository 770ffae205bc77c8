#pragma once
// The clock of the Windows build: the system's tick count.
#include "platform/ClockOps.h"

namespace platform {

class Win32Clock : public ClockOps {
public:
    uint32_t milliseconds() override;
};

} // namespace platform
