// The string table of the product profile this library is built for.
#include "ProductProfile.h"
#include "patching/Texts.h"

namespace patching {

namespace {

struct Entry {
    unsigned id;
    const char* text;
};

constexpr Entry kEntries[] = {
#define STRING_ENTRY(name, id, text) {id, text},
#include "patching/StringTable.inc"
#undef STRING_ENTRY
};

} // namespace

const char* StringTableText(unsigned id) {
    for (const Entry& entry : kEntries) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return nullptr;
}

} // namespace patching
