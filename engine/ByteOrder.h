#pragma once
// Little-endian fixed-width fields of the engine's files.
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
