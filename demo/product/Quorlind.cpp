// The demo product "Quorlind": a small Windows program that shows its version
// and a route planned over its map data. Built at two versions so that the
// patch between them is that of a real executable.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "QrlCore.h"

#ifndef QUORLIND_VERSION
#error "QUORLIND_VERSION must name the version being built"
#endif

namespace {

void describeRoute(char* text, std::size_t size) {
    int stops[QRL_MAX_STOPS];
    const int count = QrlPlanRoute(3, 41, stops, QRL_MAX_STOPS);
    int used = std::snprintf(text, size, "Quorlind %s\n\nRoute from 3 to 41:", QUORLIND_VERSION);
    for (int i = 0; i < count && used > 0 && static_cast<std::size_t>(used) < size; ++i) {
        used += std::snprintf(text + used, size - used, " %d", stops[i]);
    }
#if defined(QUORLIND_1_1)
    if (used > 0 && static_cast<std::size_t>(used) < size) {
        std::snprintf(text + used, size - used, "\nTotal distance: %d",
                      QrlRouteLength(stops, count));
    }
#endif
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    char text[512];
    describeRoute(text, sizeof text);
    if (std::strstr(commandLine, "/version")) {
        std::printf("%s\n", text);
        return 0;
    }
    MessageBoxA(nullptr, text, "Quorlind", MB_OK | MB_ICONINFORMATION);
    return 0;
}
