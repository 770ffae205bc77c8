#pragma once
// Native resources: a string table the test gives (the program's own, as a
// lookup), entries a test replaces, and an application name a test may set.
#include "platform/ResourceOps.h"
#include <map>

namespace platform {

class RecordingResources : public ResourceOps {
public:
    // The text of entry `id`, or null where the table has none.
    using StringTable = const char* (*)(unsigned id);

    bool loadString(unsigned id, std::string& text) override;
    std::string applicationName() override { return m_applicationName; }

    void setStringTable(StringTable table) { m_table = table; }
    void setApplicationName(std::string name) { m_applicationName = std::move(name); }
    // Replaces entry `id` for this double; a null text removes it.
    void overrideString(unsigned id, const char* text) { m_overrides[id] = text; }

private:
    StringTable m_table = nullptr;
    std::string m_applicationName = "ZtrPatch";
    std::map<unsigned, const char*> m_overrides;
};

} // namespace platform
