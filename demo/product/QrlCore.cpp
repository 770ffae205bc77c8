// The route planner of the demo product: a shortest path over a small fixed
// grid of stops. Version 1.0.1 makes diagonal moves dearer than straight ones;
// version 1.1 weighs them as their length and adds route lengths.
#include "QrlCore.h"

namespace {

constexpr int kSide = 8;
constexpr int kStops = kSide * kSide;

// Meant for neighbouring stops. In the default build a diagonal step costs 2, the same as the two
// straight steps it replaces; at 3 it costs more, so shortest routes avoid it; at 14 against 10 it
// saves 6.
int cost(int a, int b) {
    const int dx = a % kSide - b % kSide;
    const int dy = a / kSide - b / kSide;
#if defined(QUORLIND_1_1)
    return (dx != 0 && dy != 0) ? 14 : 10;
#elif defined(QUORLIND_1_0_1)
    return (dx != 0 && dy != 0) ? 3 : 1;
#else
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
#endif
}

// Comparing columns as well as rows keeps stops 7 and 8 apart: their numbers are consecutive, but
// dx is 7.
bool adjacent(int a, int b) {
    const int dx = a % kSide - b % kSide;
    const int dy = a / kSide - b / kSide;
    return a != b && dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
}

} // namespace

QRL_API int QrlPlanRoute(int from, int to, int* stops, int capacity) {
    if (from < 0 || from >= kStops || to < 0 || to >= kStops || capacity <= 0) {
        return 0;
    }
    int distance[kStops];
    int previous[kStops];
    bool done[kStops] = {};
    for (int i = 0; i < kStops; ++i) {
        // Large enough to lose to any real route, yet adding a step's cost still fits in an int.
        distance[i] = 1 << 30;
        previous[i] = -1;
    }
    distance[from] = 0;
    for (int round = 0; round < kStops; ++round) {
        int best = -1;
        for (int i = 0; i < kStops; ++i) {
            if (!done[i] && (best < 0 || distance[i] < distance[best])) {
                best = i;
            }
        }
        done[best] = true;
        for (int next = 0; next < kStops; ++next) {
            if (adjacent(best, next) && distance[best] + cost(best, next) < distance[next]) {
                distance[next] = distance[best] + cost(best, next);
                previous[next] = best;
            }
        }
    }
    int reversed[kStops];
    int count = 0;
    // previous[from] stays -1, which ends the walk back; when from equals to, the route is that
    // single stop.
    for (int at = to; at >= 0 && count < kStops; at = previous[at]) {
        reversed[count++] = at;
    }
    // A short buffer receives the start of the route, and the count returned is what was stored.
    const int written = count < capacity ? count : capacity;
    for (int i = 0; i < written; ++i) {
        stops[i] = reversed[count - 1 - i];
    }
    return written;
}

QRL_API int QrlRouteLength(const int* stops, int count) {
    int length = 0;
    for (int i = 1; i < count; ++i) {
        length += cost(stops[i - 1], stops[i]);
    }
    return length;
}
