#pragma once
// Results of the engine beyond those the program names itself (0, 15, 36, 41
// in platform/PatchEngine.h). They are stable: the program shows a result it
// has no text for by its number, and patchtool documents them.
#include "engine/fs/FileSystem.h"
#include "platform/PatchEngine.h"

#include <string>

enum : int32_t {
    PATCH_RESULT_ACCESS_DENIED = 5,     // a file or directory may not be changed
    PATCH_RESULT_OUT_OF_MEMORY = 8,     // the codec could not get its working memory
    PATCH_RESULT_IO_ERROR = 30,         // reading or writing failed for another reason
    PATCH_RESULT_FILE_IN_USE = 32,      // a file to replace is open in another program
    PATCH_RESULT_RUN_IN_PROGRESS = 33,  // another patch run works on the product directory
    PATCH_RESULT_INVALID_PATCH = 65,    // the patch file is missing, damaged or unsafe
    PATCH_RESULT_BAD_RESULT = 66,       // a rebuilt file did not come out as the patch says
    PATCH_RESULT_NOT_RECOVERED = 67,    // an interrupted run could not be undone yet
    PATCH_RESULT_WORK_FILE_IN_WAY = 80, // something this run did not make holds a work file's name
    PATCH_RESULT_BAD_ARGUMENTS = 87,    // the command line or the flags are not understood
};

namespace engine {

// A result with a sentence for people: what failed, and where.
struct Outcome {
    int32_t result = PATCH_RESULT_OK;
    std::string message;

    bool ok() const { return result == PATCH_RESULT_OK; }
};

// The result for a failed file-system operation.
int32_t ResultFor(FsError error);

// "cannot WHAT PATH: REASON", with the result for `error`.
Outcome FsFailure(FsError error, const std::string& what, const std::string& path);

} // namespace engine
