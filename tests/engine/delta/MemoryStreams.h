#pragma once
// In-memory streams for the codec, with optional failures and read limits.
#include "engine/delta/Delta.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace delta::test {

using Bytes = std::vector<uint8_t>;

class MemorySource : public Source {
public:
    explicit MemorySource(const Bytes& data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override {
        if (offset > data_.size() || length > data_.size() - offset) {
            outOfRange = true;
            return false;
        }
        if (length == 0) {
            return true;
        }
        std::memcpy(buffer, data_.data() + offset, length);
        largestRead = std::max(largestRead, length);
        return true;
    }
    bool outOfRange = false;
    std::size_t largestRead = 0;

private:
    const Bytes& data_;
};

// Hands out the stream in pieces of at most `piece` bytes, as a file or a
// pipe might.
class MemoryReader : public Reader {
public:
    explicit MemoryReader(const Bytes& data, std::size_t piece = 4096)
        : data_(data), piece_(piece) {}
    std::ptrdiff_t read(void* buffer, std::size_t length) override {
        const std::size_t n = std::min({length, piece_, data_.size() - position_});
        if (n == 0) {
            return 0;
        }
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    std::size_t position() const { return position_; }

private:
    const Bytes& data_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

} // namespace delta::test
