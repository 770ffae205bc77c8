#pragma once
// The demo product's route planner, shipped as qrlcore.dll.
#define QRL_MAX_STOPS 64

#ifdef QRLCORE_BUILD
#define QRL_API extern "C" __declspec(dllexport)
#else
#define QRL_API extern "C" __declspec(dllimport)
#endif

// Fills `stops` with the stops from `from` to `to` and returns how many.
QRL_API int QrlPlanRoute(int from, int to, int* stops, int capacity);
// The length of a planned route.
QRL_API int QrlRouteLength(const int* stops, int count);
