#pragma once
// The delta codec: turns an old and a new version of one file into a
// compressed delta stream, and an old version and that stream back into the
// new version. No file I/O of its own: callers supply the streams.
//
// Decoding reads the old version at random offsets and the delta stream and
// writes the new version strictly in order, in bounded memory whatever the
// sizes (sizes and offsets are 64-bit, so a 32-bit process handles files over
// 2 GiB).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace delta {

// Random-access input (the old version; the new version when encoding).
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly `length` bytes at `offset`; false on a read failure.
    virtual bool readAt(uint64_t offset, void* buffer, std::size_t length) = 0;
};

// Sequential input (the delta stream when decoding).
class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to `length` bytes; returns how many (0 at the end), -1 on failure.
    virtual std::ptrdiff_t read(void* buffer, std::size_t length) = 0;
};

// Sequential output.
class Sink {
public:
    virtual ~Sink() = default;
    // Writes all `length` bytes; false on a write failure.
    virtual bool write(const void* data, std::size_t length) = 0;
};

// Keeps what is written in memory.
class MemorySink : public Sink {
public:
    bool write(const void* data, std::size_t length) override {
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + length);
        return true;
    }
    std::vector<uint8_t> bytes;
};

enum class Status {
    ok,
    readFailed,  // a Source or Reader reported a failure
    writeFailed, // the Sink reported a failure
    corrupt,     // the delta stream is malformed or does not fit the old version
    outOfMemory,
};

const char* StatusName(Status status);

// Called now and then with the bytes of the new version done so far and in all;
// returning false cancels (the call then returns Status::writeFailed).
using Progress = std::function<bool(uint64_t done, uint64_t total)>;

Status Encode(Source& oldVersion, Source& newVersion, Sink& delta, const Progress& progress = {});

// Decodes a delta stream made by Encode for an old version of `oldVersion.size()`
// bytes into exactly `newSize` bytes. The stream is self-delimiting: Decode
// reads it up to its end marker and not one byte further, so it may be
// followed by other data in the same file. A stream made for another old or
// new size, or damaged or truncated, gives Status::corrupt; the new version
// may then have been written in part, so callers write to a temporary file.
// Memory use is a few tens of MiB at most, whatever the sizes.
Status Decode(Source& oldVersion, Reader& delta, uint64_t newSize, Sink& newVersion,
              const Progress& progress = {});

} // namespace delta
