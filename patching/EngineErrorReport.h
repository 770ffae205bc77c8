#pragma once
// The failure box for an engine result other than success.
#include "platform/WindowsValues.h"

class CEngineErrorReport {
public:
    // Shows, in a box owned by no window with the application's name as caption
    // and a stop icon, the result's reason (15, 36 and 41 have their own; any
    // other result shows as "msg id = " and its hexadecimal value), the failure
    // headline and the unzip hint. Returns TRUE once the box is closed.
    BOOL Show(int nResult);
};
