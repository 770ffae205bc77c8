#pragma once
// Little-endian fields of the engine's files: fixed-width ones, and varints
// (base-128, least significant group first, at most 10 bytes, shortest form).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

inline uint64_t LoadLE(const uint8_t* bytes, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

inline void StoreLE(std::vector<uint8_t>& out, uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void StoreVarint(std::vector<uint8_t>& out, uint64_t value) {
    for (; value >= 0x80; value >>= 7)
        out.push_back(static_cast<uint8_t>(value | 0x80));
    out.push_back(static_cast<uint8_t>(value));
}

// Reads fields one after the other, refusing any that would run past the end.
class FieldReader {
public:
    FieldReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - position_; }
    bool take(std::size_t width, uint64_t& value) {
        if (width > remaining())
            return false;
        value = LoadLE(data_ + position_, width);
        position_ += width;
        return true;
    }
    // Refuses a varint that runs past the end, overflows 64 bits or is
    // longer than it needs to be, so that one value has one encoding.
    bool varint(uint64_t& value) {
        value = 0;
        for (unsigned shift = 0; shift < 64 && position_ < size_; shift += 7) {
            const uint8_t byte = data_[position_++];
            if (shift == 63 && byte > 1)
                return false;
            value |= uint64_t{byte & 0x7fu} << shift;
            if (byte < 0x80)
                return byte != 0 || shift == 0;
        }
        return false;
    }
    bool bytes(std::size_t length, const uint8_t*& start) {
        if (length > remaining())
            return false;
        start = data_ + position_;
        position_ += length;
        return true;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace engine
