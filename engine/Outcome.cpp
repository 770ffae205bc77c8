/*
 * Turns a file-system error into the result code and the message of a failed operation, both drawn
 * from the same error.
 */
#include "engine/EngineResults.h"

namespace engine {

int32_t ResultFor(FsError error) {
    switch (error) {
    case FsError::none:
        return PATCH_RESULT_OK;
    case FsError::noSpace:
        return PATCH_RESULT_DISK_FULL;
    case FsError::inUse:
        return PATCH_RESULT_FILE_IN_USE;
    case FsError::accessDenied:
        return PATCH_RESULT_ACCESS_DENIED;
    // A link, or anything else that is not a file, counts as a wrong version, not an I/O failure.
    case FsError::link:
    case FsError::notAFile:
        return PATCH_RESULT_WRONG_VERSION;
    case FsError::exists:
        return PATCH_RESULT_WORK_FILE_IN_WAY;
    default:
        return PATCH_RESULT_IO_ERROR;
    }
}

Outcome FsFailure(FsError error, const std::string& what, const std::string& path) {
    return {ResultFor(error), "cannot " + what + " " + path + ": " + FsErrorText(error)};
}

} // namespace engine
