/*
 * Turns a Status into a string literal, which callers must not free.
 */
#include "engine/delta/Delta.h"

namespace delta {

const char* StatusName(Status status) {
    switch (status) {
    case Status::ok:
        return "ok";
    case Status::readFailed:
        return "read failed";
    case Status::writeFailed:
        return "write failed";
    case Status::corrupt:
        return "corrupt delta";
    case Status::outOfMemory:
        return "out of memory";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown status";
}

} // namespace delta
