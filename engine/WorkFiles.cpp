#include "engine/WorkFiles.h"

#include <cstdint>

namespace engine {
namespace {

constexpr std::size_t kMaxNameLength = 255;

bool StartsCharacter(unsigned char byte) {
    return (byte & 0xC0) != 0x80;
}

// UTF-16 units of UTF-8 text: one per character, two past the BMP.
std::size_t Utf16Units(const std::string& text) {
    std::size_t units = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        units += StartsCharacter(byte) ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return units;
}

bool Fits(const std::string& name) {
    return name.size() <= kMaxNameLength && Utf16Units(name) <= kMaxNameLength;
}

uint32_t Fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// Eight lower-case hex digits, the most significant first: what printf's
// "%08x" gives, without the formatting code it pulls into the DLL.
std::string HexOf(uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (std::size_t i = text.size(); i > 0; --i, value >>= 4)
        text[i - 1] = kDigits[value & 0xF];
    return text;
}

} // namespace

std::string WorkFilePath(const std::string& target, const char* suffix) {
    const std::size_t slash = target.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = target.substr(start);
    if (Fits(name + suffix))
        return target + suffix;
    const std::string tail = "~" + HexOf(Fnv1a(name)) + suffix;
    std::string kept = name;
    // One whole character at a time: its continuation bytes, then its first.
    while (!kept.empty() && !Fits(kept + tail)) {
        while (!kept.empty() && !StartsCharacter(static_cast<unsigned char>(kept.back())))
            kept.pop_back();
        if (!kept.empty())
            kept.pop_back();
    }
    return target.substr(0, start) + kept + tail;
}

} // namespace engine
