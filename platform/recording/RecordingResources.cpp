#include "platform/recording/RecordingResources.h"
#include "patching/Texts.h"

namespace platform {

bool RecordingResources::loadString(unsigned id, std::string& text) {
    const auto overridden = m_overrides.find(id);
    const char* found =
        overridden != m_overrides.end() ? overridden->second : patching::StringTableText(id);
    text = found ? found : "";
    return found != nullptr;
}

} // namespace platform
