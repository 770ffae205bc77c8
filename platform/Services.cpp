/*
 * Holds the one process-wide table of backend pointers, all null until installed.
 */
#include "platform/Services.h"

namespace platform {

Services& services() {
    static Services installed;
    return installed;
}

} // namespace platform
