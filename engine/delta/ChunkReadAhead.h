#pragma once
// The chunks of a delta stream, read ahead of the decoder and their sections
// unpacked on other threads, so that LZMA decoding runs while the decoder
// applies earlier chunks, and the start of a section can be applied while
// its end is unpacked. A failure of reading a chunk ahead is reported when
// that chunk is taken, after the failures of the sections before it; a
// section's failure when the decoder reads where unpacking stopped or
// finishes the chunk.
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"
#include "engine/delta/Sections.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace delta {

class ChunkReadAhead {
public:
    // Storage reused from chunk to chunk, growing but never cleared: only
    // what is read or unpacked into it is used.
    class Buffer {
    public:
        uint8_t* reserve(std::size_t length);
        const uint8_t* data() const { return data_.get(); }

    private:
        std::unique_ptr<uint8_t[]> data_;
        std::size_t capacity_ = 0;
    };
    // A section unpacking, readable in part as its start is unpacked.
    class Section : public UnpackProgress {
    public:
        const uint8_t* data() const { return raw_.data(); }
        std::size_t length() const { return length_; }
        // Waits until more than `position` (< length) bytes are unpacked and
        // returns how many are; throws the section's failure when unpacking
        // stopped at `position`.
        std::size_t awaitBeyond(std::size_t position);
        // Waits for the whole section; throws its failure.
        void awaitWhole();

    private:
        friend class ChunkReadAhead;
        void unpacked(std::size_t bytes) override;
        void start(std::size_t length);
        void finish(Status status);

        Buffer raw_;
        // Where a section of machine code is unpacked before it is copied to
        // raw_ (see UnpackSection).
        Buffer dictionary_;
        std::size_t length_ = 0;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::size_t ready_ = 0;
        bool done_ = false;
        Status status_ = Status::ok;
    };
    struct Chunk {
        uint64_t output = 0; // bytes of the new version; 0 for the end of the stream
        std::array<Section, format::kSectionCount> sections;
    };

    ChunkReadAhead(Reader& delta, uint64_t oldSize, uint64_t newSize);
    ~ChunkReadAhead();
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    // Reads and checks the stream header; throws DecodeFailure.
    void readHeader();

    // The next chunk, valid until the next call; throws DecodeFailure.
    // Not called again after the end of the stream (output 0).
    Chunk& next();

private:
    // Chunks in flight: the one the decoder applies and those read ahead.
    static constexpr std::size_t kSlots = 4;
    // Reading ahead stops at this many raw bytes in flight (one chunk is
    // always read), which bounds the memory.
    static constexpr std::size_t kReadAheadBytes = std::size_t{12} << 20;

    struct Slot {
        Chunk chunk;
        std::array<Buffer, format::kSectionCount> packed;
        std::array<std::thread, format::kSectionCount> workers;
        std::size_t rawBytes = 0;
        // A failure of reading the stream, and the section it came before.
        Status readFailure = Status::ok;
        std::size_t failedBefore = format::kSectionCount;
    };

    void readAhead();
    void read(Slot& slot);
    // One section's unpacking, on whichever thread runs it.
    struct Unpacking {
        Section* out = nullptr;
        const uint8_t* packed = nullptr;
        std::size_t packedLength = 0;
        uint8_t* raw = nullptr;
        uint8_t* dictionary = nullptr;
        void run() const;
    };
    // Starts unpacking a section on a thread of its own, or, for a small
    // one, leaves it in `here` for the reading thread, which unpacks it once
    // the large ones of the chunk are under way.
    static void StartUnpacking(Slot& slot, std::size_t section, std::size_t rawLength,
                               std::size_t packedLength, Unpacking& here);
    static void Join(Slot& slot);
    std::size_t rawBytesInFlight() const;

    Reader& delta_;
    uint64_t oldSize_;
    uint64_t newSize_;
    uint64_t declared_ = 0; // bytes of the new version the chunks so far announce
    bool ended_ = false;    // the end marker or a failure was read: nothing more is
    std::array<Slot, kSlots> slots_;
    std::size_t first_ = 0; // the slot of the oldest chunk in flight
    std::size_t count_ = 0;
    bool firstTaken_ = false;
};

} // namespace delta
