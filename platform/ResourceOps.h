#pragma once
// The program's own resources: the string table and the application's name.
#include <string>

namespace platform {

class ResourceOps {
public:
    virtual ~ResourceOps() = default;
    // Fills `text` with string-table entry `id` and returns true; for a number
    // without an entry leaves `text` empty and returns false.
    virtual bool loadString(unsigned id, std::string& text) = 0;
    // The running executable's file name without its extension.
    virtual std::string applicationName() = 0;
};

} // namespace platform
