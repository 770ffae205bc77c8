#pragma once
// Contract between the program and the patch engine PATCHW32.dll, whose only
// entry is its apply function, exported by ordinal 1 without a name.
//
// The apply entry takes, in this order: the command line "DIRECTORY PATCHFILE"
// (the patch file is read from that directory), the callback, and the integer 1.
// It returns PATCH_RESULT_OK or a failure code. Every callback call happens on
// the calling thread before the apply entry returns.
#include <cstdint>

#if defined(_WIN32)
#define PATCH_STDCALL __stdcall
#else
#define PATCH_STDCALL
#endif

// Message codes the engine passes to the callback, with what `data` points to.
enum : int32_t {
    PATCH_MSG_FILE_PROGRESS = 5,      // int32_t: 0 .. PATCH_PROGRESS_FULL of the current file
    PATCH_MSG_FILE_COUNT = 6,         // int32_t: number of files to patch; before any progress
    PATCH_MSG_FILE_START = 7,         // const char*: name of the file whose patching begins
    PATCH_MSG_PATCH_FILE_STATUS = 14, // null: the patch file is invalid
    PATCH_MSG_KEEP_ALIVE = 15,        // null: nothing to report, the run goes on
};

constexpr int32_t PATCH_PROGRESS_FULL = 32768;

// Results of the apply entry. Values not listed here are failures too.
enum : int32_t {
    PATCH_RESULT_OK = 0,
    PATCH_RESULT_FILE_NOT_FOUND = 15,
    PATCH_RESULT_WRONG_VERSION = 36,
    PATCH_RESULT_DISK_FULL = 41,
};

// The callback returns its message code unchanged.
typedef int32_t(PATCH_STDCALL* PatchCallback)(int32_t code, void* data);

extern "C" int32_t PATCH_STDCALL PatchApply(const char* commandLine, PatchCallback callback,
                                            int32_t flags);
