#pragma once
// The recording double of the clock, for native tests: it stands still until
// the test moves it.
//
//     platform::RecordingClock clock;
//     platform::services().clock = &clock;
//     clock.advance(100);
#include "platform/ClockOps.h"

namespace platform {

class RecordingClock : public ClockOps {
public:
    // What milliseconds() answers; wraps around like the system's count.
    uint32_t now = 0;

    void advance(uint32_t ms) { now += ms; }
    uint32_t milliseconds() override { return now; }
};

} // namespace platform
