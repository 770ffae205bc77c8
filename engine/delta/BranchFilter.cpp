#include "engine/delta/BranchFilter.h"

namespace delta {

namespace {

constexpr uint32_t kFieldMask = (uint32_t{1} << 25) - 1;

bool IsBranch(uint8_t opcode) {
    return opcode == 0xE8 || opcode == 0xE9;
}

bool IsNear(const uint8_t* field) {
    return field[3] == 0x00 || field[3] == 0xFF;
}

uint32_t Load(const uint8_t* field) {
    return uint32_t{field[0]} | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 |
           uint32_t{field[3]} << 24;
}

void Store(uint8_t* field, uint32_t value25) {
    // Bit 24 becomes the whole top byte.
    const uint32_t value = (value25 & (uint32_t{1} << 24)) ? value25 | ~kFieldMask : value25;
    field[0] = static_cast<uint8_t>(value);
    field[1] = static_cast<uint8_t>(value >> 8);
    field[2] = static_cast<uint8_t>(value >> 16);
    field[3] = static_cast<uint8_t>(value >> 24);
}

// `direction` is +1 to make the fields absolute and -1 to undo it; scans from
// `i` and returns where it stopped.
std::size_t Filter(uint8_t* data, std::size_t i, std::size_t length, uint32_t direction) {
    while (i + 5 <= length) {
        if (!IsBranch(data[i])) {
            ++i;
            continue;
        }
        // A far field is stepped over too: a near field starting inside it
        // would change its last byte, and the inverse would then judge it
        // otherwise.
        uint8_t* field = data + i + 1;
        if (IsNear(field)) {
            const auto after = static_cast<uint32_t>(i + 5);
            Store(field, (Load(field) + direction * after) & kFieldMask);
        }
        i += 5;
    }
    return i;
}

} // namespace

void BranchesToAbsolute(uint8_t* data, std::size_t length) {
    Filter(data, 0, length, 1);
}

void BranchesToRelative(uint8_t* data, std::size_t length) {
    Filter(data, 0, length, ~uint32_t{0});
}

std::size_t BranchesToRelativeFrom(uint8_t* data, std::size_t from, std::size_t available) {
    return Filter(data, from, available, ~uint32_t{0});
}

} // namespace delta
