#pragma once
// Native resources: the program's string table as compiled in, and an
// application name a test may set.
#include "platform/ResourceOps.h"
#include <map>

namespace platform {

class RecordingResources : public ResourceOps {
public:
    bool loadString(unsigned id, std::string& text) override;
    std::string applicationName() override { return m_applicationName; }

    void setApplicationName(std::string name) { m_applicationName = std::move(name); }
    // Replaces entry `id` for this double; an empty optional text removes it.
    void overrideString(unsigned id, const char* text) { m_overrides[id] = text; }

private:
    std::string m_applicationName = "ZtrPatch";
    std::map<unsigned, const char*> m_overrides;
};

} // namespace platform
