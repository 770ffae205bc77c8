// Decodes arbitrary bytes as a delta stream against a small old file. The
// first byte picks the old file, the next eight are the new size; the rest
// is the stream.
#include "FuzzSupport.h"
#include "engine/delta/Delta.h"

#include <cstring>

namespace {

class Stream : public delta::Reader {
public:
    Stream(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::ptrdiff_t read(void* buffer, std::size_t length) override {
        // Small pieces, as a file read in parts would hand them out.
        std::size_t n = std::min({length, size_ - position_, std::size_t{1000}});
        if (n > 0)
            std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Counts the output and stops runs that would write more than the harness
// cares to wait for (a legitimate stream may well do that).
class CountingSink : public delta::Sink {
public:
    explicit CountingSink(uint64_t newSize) : newSize_(newSize) {}
    bool write(const void*, std::size_t length) override {
        written += length;
        if (written > newSize_)
            __builtin_trap(); // more output than the new size
        return written <= (64u << 20);
    }
    uint64_t written = 0;

private:
    uint64_t newSize_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    fuzz::OldFile old(fuzz::CodecOld(data[0]));
    uint64_t newSize = 0;
    for (std::size_t i = 0; i < 8; ++i)
        newSize |= uint64_t{data[1 + i]} << (8 * i);
    Stream stream(data + 9, size - 9);
    CountingSink sink(newSize);
    delta::Status status = delta::Decode(old, stream, newSize, sink);
    if (status == delta::Status::ok && sink.written != newSize)
        __builtin_trap();
    return 0;
}
