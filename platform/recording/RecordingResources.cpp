/*
 * Looks strings up in the test's overrides first, then in its table; a null override hides the
 * table's entry, and a miss empties text.
 */
#include "platform/recording/RecordingResources.h"

namespace platform {

bool RecordingResources::loadString(unsigned id, std::string& text) {
    const auto overridden = m_overrides.find(id);
    const char* found = overridden != m_overrides.end() ? overridden->second
                        : m_table                       ? m_table(id)
                                                        : nullptr;
    text = found ? found : "";
    return found != nullptr;
}

} // namespace platform
