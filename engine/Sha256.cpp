/*
 * Turns each digest byte into two hex digits, high nibble first: 0x0a becomes "0a".
 */
#include "engine/Sha256.h"

namespace engine {

std::string DigestHex(const Digest& digest) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

} // namespace engine
