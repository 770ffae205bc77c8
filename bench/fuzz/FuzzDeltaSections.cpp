// The decoder's control logic behind the section packing: the input gives
// each chunk's sections unpacked, and the harness stores them into a
// well-formed stream, so that mutations reach seeks, runs, predictions and
// extras instead of dying in the LZMA decoder.
//   input: selector (1 byte), then chunks of
//          output (u16), a length for each section (u16 each), the section bytes
#include "FuzzSupport.h"
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"

#include <cstring>

namespace {

class Stream : public delta::Reader {
public:
    explicit Stream(const fuzz::Bytes& data) : data_(data) {}
    std::ptrdiff_t read(void* buffer, std::size_t length) override {
        std::size_t n = std::min(length, data_.size() - position_);
        if (n > 0)
            std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const fuzz::Bytes& data_;
    std::size_t position_ = 0;
};

class CountingSink : public delta::Sink {
public:
    bool write(const void*, std::size_t length) override {
        written += length;
        return true;
    }
    uint64_t written = 0;
};

fuzz::Bytes Pack(const uint8_t* raw, std::size_t length) {
    if (length == 0)
        return {};
    fuzz::Bytes packed{delta::format::kStored};
    packed.insert(packed.end(), raw, raw + length);
    return packed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const fuzz::Bytes& old = fuzz::CodecOld(data[0]);
    fuzz::Bytes chunks;
    uint64_t newSize = 0;
    std::size_t at = 1;
    while (size - at >= 2 + 2 * delta::format::kSectionCount) {
        const uint64_t output = uint64_t{data[at]} | uint64_t{data[at + 1]} << 8;
        at += 2;
        std::size_t lengths[delta::format::kSectionCount];
        for (std::size_t& length : lengths) {
            length = std::size_t{data[at]} | std::size_t{data[at + 1]} << 8;
            at += 2;
        }
        delta::format::PutVarint(chunks, output);
        if (output == 0)
            break;
        newSize += output;
        fuzz::Bytes packed;
        for (std::size_t length : lengths) {
            length = std::min(length, size - at);
            fuzz::Bytes section = Pack(data + at, length);
            at += length;
            delta::format::PutVarint(chunks, length);
            if (length > 0)
                delta::format::PutVarint(chunks, section.size());
            packed.insert(packed.end(), section.begin(), section.end());
        }
        chunks.insert(chunks.end(), packed.begin(), packed.end());
    }
    fuzz::Bytes stream(delta::format::kMagic, delta::format::kMagic + 4);
    stream.push_back(delta::format::kStreamVersion);
    delta::format::PutVarint(stream, old.size());
    delta::format::PutVarint(stream, newSize);
    stream.insert(stream.end(), chunks.begin(), chunks.end());
    stream.push_back(0);

    fuzz::OldFile oldFile(old);
    Stream reader(stream);
    CountingSink sink;
    delta::Status status = delta::Decode(oldFile, reader, newSize, sink);
    if (sink.written > newSize || (status == delta::Status::ok && sink.written != newSize))
        __builtin_trap();
    return 0;
}
