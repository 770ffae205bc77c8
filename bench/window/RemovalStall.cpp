// How long removing a large file holds up every other thread's waits under
// Wine, whose server performs the removal and serves one call at a time:
// writes FILE (GIB GiB, left in the page cache), then, while a second thread
// waits on an event in 10 ms steps and notes its longest wait, removes it;
// with STEP_MIB, first cuts its length in steps of that size.
//
//   ztr_removal_stall FILE GIB [STEP_MIB]
//
//   cut_seconds          cutting the length, all steps (with STEP_MIB)
//   slowest_cut_ms       the longest step
//   remove_ms            the removal
//   longest_wait_ms      the waiting thread's longest wait meanwhile
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

LARGE_INTEGER g_frequency;
std::atomic<bool> g_stop{false};
double g_longestWait = 0;

double Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(g_frequency.QuadPart);
}

DWORD WINAPI Wait(void*) {
    HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    double last = Now();
    while (!g_stop) {
        WaitForSingleObject(never, 10);
        const double now = Now();
        g_longestWait = std::max(g_longestWait, now - last);
        last = now;
    }
    CloseHandle(never);
    return 0;
}

bool Write(const char* path, long long gib) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> piece(8 << 20, 1);
    DWORD written = 0;
    bool ok = true;
    for (long long i = 0; ok && i < gib * 128; ++i)
        ok = WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    return ok;
}

void Cut(const char* path, long long step) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    const double start = Now();
    double slowest = 0;
    for (long long length = size.QuadPart; length > 0;) {
        length = std::max(0LL, length - step);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = length;
        const double before = Now();
        SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
        slowest = std::max(slowest, Now() - before);
    }
    CloseHandle(file);
    std::printf("cut_seconds %.2f\n", Now() - start);
    std::printf("slowest_cut_ms %.0f\n", slowest * 1000);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: ztr_removal_stall FILE GIB [STEP_MIB]\n");
        return 2;
    }
    QueryPerformanceFrequency(&g_frequency);
    if (!Write(argv[1], std::atoll(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    HANDLE waiter = CreateThread(nullptr, 0, Wait, nullptr, 0, nullptr);
    Sleep(200);
    if (argc == 4)
        Cut(argv[1], std::atoll(argv[3]) << 20);
    const double before = Now();
    const bool removed = DeleteFileA(argv[1]);
    std::printf("remove_ms %.0f\n", (Now() - before) * 1000);
    Sleep(100);
    g_stop = true;
    WaitForSingleObject(waiter, INFINITE);
    std::printf("longest_wait_ms %.0f\n", g_longestWait * 1000);
    return removed ? 0 : 1;
}
