// Calls the engine's apply entry in PATCHW32.dll directly, with a callback
// that only notes the time, and prints how long the engine kept silent:
//
//   ztr_callback_gaps PATCHW32.DLL PRODUCT_DIR PATCH_FILE_NAME
//
//   result            the apply entry's result
//   seconds           the whole call
//   callbacks         events heard
//   keep_alives       of which PATCH_MSG_KEEP_ALIVE
//   longest_gap_ms    the longest time without an event, the call's start
//                     and end included
//   gaps_over_100_ms  how many silences were longer than 100 ms
//   long_gap          each of those: its length, when it ended (seconds from
//                     the call's start) and the code of the event before it
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/PatchEngine.h"

namespace {

LARGE_INTEGER g_frequency, g_start, g_last;
int32_t g_lastCode = -1;
double g_longestGapMs = 0;
long g_callbacks = 0, g_keepAlives = 0, g_longGaps = 0;

void NoteTime() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const double gap = static_cast<double>(now.QuadPart - g_last.QuadPart) * 1000.0 /
                       static_cast<double>(g_frequency.QuadPart);
    g_longestGapMs = std::max(g_longestGapMs, gap);
    if (gap > 100) {
        ++g_longGaps;
        std::printf("long_gap %.1f ms at %.2f s after code %d\n", gap,
                    static_cast<double>(now.QuadPart - g_start.QuadPart) /
                        static_cast<double>(g_frequency.QuadPart),
                    static_cast<int>(g_lastCode));
    }
    g_last = now;
}

int32_t PATCH_STDCALL Heard(int32_t code, void*) {
    NoteTime();
    ++g_callbacks;
    g_lastCode = code;
    if (code == PATCH_MSG_KEEP_ALIVE)
        ++g_keepAlives;
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ztr_callback_gaps PATCHW32.DLL PRODUCT_DIR PATCH_FILE\n");
        return 2;
    }
    HMODULE engine = LoadLibraryA(argv[1]);
    auto apply = engine ? reinterpret_cast<decltype(&PatchApply)>(
                              reinterpret_cast<void*>(GetProcAddress(engine, MAKEINTRESOURCEA(1))))
                        : nullptr;
    if (!apply) {
        std::fprintf(stderr, "cannot load the apply entry of %s\n", argv[1]);
        return 1;
    }
    std::string commandLine = std::string(argv[2]) + " " + argv[3];
    QueryPerformanceFrequency(&g_frequency);
    QueryPerformanceCounter(&g_last);
    g_start = g_last;
    const int32_t result = apply(commandLine.c_str(), Heard, 1);
    NoteTime();
    std::printf("result %d\n", static_cast<int>(result));
    std::printf("seconds %.2f\n", static_cast<double>(g_last.QuadPart - g_start.QuadPart) /
                                      static_cast<double>(g_frequency.QuadPart));
    std::printf("callbacks %ld\n", g_callbacks);
    std::printf("keep_alives %ld\n", g_keepAlives);
    std::printf("longest_gap_ms %.1f\n", g_longestGapMs);
    std::printf("gaps_over_100_ms %ld\n", g_longGaps);
    return result == PATCH_RESULT_OK ? 0 : 1;
}
