#pragma once
// How the decoder's parts give up: a failure thrown out of nested helpers
// and turned into the Status that Decode returns, and the varint reader that
// refuses overlong or overflowing values.
#include "engine/delta/Delta.h"

#include <cstdint>

namespace delta {

struct DecodeFailure {
    Status status;
};

[[noreturn]] inline void Corrupt() {
    throw DecodeFailure{Status::corrupt};
}

// A varint of at most 10 bytes that does not overflow 64 bits, its bytes
// from `next`.
template <typename Next> uint64_t ReadVarint(Next next) {
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        const uint8_t b = next();
        const uint64_t bits = b & 0x7F;
        if (shift == 63 && bits > 1) {
            Corrupt();
        }
        value |= bits << shift;
        if ((b & 0x80) == 0) {
            return value;
        }
    }
    Corrupt();
}

} // namespace delta
