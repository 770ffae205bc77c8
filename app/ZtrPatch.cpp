// The program's one application object.
#include "app/PatchApp.h"

// Constructed before the program's other static objects (the progress state's
// g_strCurrentFile among them), so that they are destroyed before it at exit.
// Standard C++ leaves the order across files open; GCC's init_priority fixes it.
CPatchApp theApp __attribute__((init_priority(1000)));
