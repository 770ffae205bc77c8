#pragma once
// UTF-16 text, as Windows names files, turned into the UTF-8 the engine works
// in. Written here rather than left to the system so that the result is total:
// a name holding an unpaired surrogate (which Windows allows) keeps that unit
// in its three-byte form, stays apart from every other name, and is refused
// later as invalid UTF-8 by whoever checks names, instead of turning silently
// into U+FFFD and naming some other file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

void AppendUtf8(char32_t codePoint, std::string& out);

// `Unit` is any 16-bit code unit type (char16_t, or wchar_t on Windows).
template <class Unit> std::string Utf8FromUtf16(const Unit* units, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t unit = static_cast<uint16_t>(units[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
            char32_t low = static_cast<uint16_t>(units[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                ++i;
                continue;
            }
        }
        AppendUtf8(unit, out);
    }
    return out;
}

} // namespace engine
