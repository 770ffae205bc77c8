#pragma once
// The backends the program runs on. The Windows start-up installs the Win32
// ones; native tests install recording doubles. Nothing here owns them.
#include <cassert>

namespace platform {

class ControlOps;
class EngineOps;
class ResourceOps;
class SystemOps;
class DialogOps;
class ClockOps;

struct Services {
    ControlOps* controls = nullptr;
    EngineOps* engine = nullptr;
    ResourceOps* resources = nullptr;
    SystemOps* system = nullptr;
    DialogOps* dialogs = nullptr;
    ClockOps* clock = nullptr;
};

Services& services();

inline ControlOps& controls() {
    assert(services().controls);
    return *services().controls;
}
inline EngineOps& engine() {
    assert(services().engine);
    return *services().engine;
}
inline ResourceOps& resources() {
    assert(services().resources);
    return *services().resources;
}
inline SystemOps& system() {
    assert(services().system);
    return *services().system;
}
inline DialogOps& dialogs() {
    assert(services().dialogs);
    return *services().dialogs;
}
inline ClockOps& clock() {
    assert(services().clock);
    return *services().clock;
}

} // namespace platform
