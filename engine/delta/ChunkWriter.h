#pragma once
// Writes the delta stream: collects the sections of one chunk, packs them
// when one of them is full (on other threads, while the next chunk is
// collected), and keeps the control entries consistent across chunk
// boundaries. The caller describes the new version in order, as ranges
// built from the old version plus differences and ranges of literal bytes.
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"
#include "engine/delta/Predictor.h"
#include "engine/delta/Sections.h"
#include "engine/delta/Workers.h"

#include <array>
#include <deque>
#include <memory>
#include <vector>

namespace delta {

class ChunkWriter {
public:
    // Chunks close when a section reaches `sectionBytes` (the literal bytes'
    // section four times that, within the format's limit); up to
    // `chunksInFlight` closed chunks are packed at a time. `oldVersion` is
    // read for the few bytes a prediction needs beyond a range given to addDiff.
    ChunkWriter(Sink& sink, Source& oldVersion, std::size_t sectionBytes,
                std::size_t chunksInFlight);
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    Status writeHeader(uint64_t oldSize, uint64_t newSize);
    // The next `length` bytes of the new version are `newBytes`, to be made
    // from the old version's `oldBytes`, which start at `oldOffset`.
    Status addDiff(uint64_t oldOffset, const uint8_t* oldBytes, const uint8_t* newBytes,
                   std::size_t length);
    // The next `length` bytes of the new version, stored as they are.
    Status addExtra(const uint8_t* bytes, std::size_t length);
    // Closes the last chunk and starts packing it, so that several writers
    // pack their last chunks at once.
    Status closeLast();
    // Writes the last chunk and the end marker.
    Status finish();

private:
    struct Entry {
        uint64_t oldStart = 0;
        uint64_t diffLength = 0;
        uint64_t extraLength = 0;
        format::Section literals = format::extra; // where its literal bytes go
        bool open = false;
    };

    // A control entry, kept until its chunk closes.
    struct ControlEntry {
        uint64_t seek; // zigzag
        uint64_t diffLength;
        uint64_t extraLength;
        bool text;
    };

    std::size_t literalLimit() const;
    std::size_t room(format::Section section) const;
    void settleLiterals();
    Status openEntry(uint64_t oldStart);
    void closeEntry();
    Status splitEntry();
    struct PackedSection {
        bool ok = false;
        std::vector<uint8_t> bytes;
    };
    // A closed chunk: its raw sections and their packing under way.
    struct ClosedChunk {
        uint64_t output = 0;
        std::array<std::vector<uint8_t>, format::kSectionCount> raw;
        std::array<PackedSection, format::kSectionCount> packed;
        std::vector<Background> packing; // of the sections that are not empty
    };

    // `last`: no chunk follows this one.
    Status flushChunk(bool last = false);
    Status writeOldest();
    void putVarint(format::Section section, uint64_t value);
    void putRun(std::size_t equal, std::size_t different);
    Status putDifferences(uint64_t newStart, uint64_t oldStart, const uint8_t* oldBytes,
                          const uint8_t* newBytes, std::size_t length, std::size_t oldAvailable);
    Status write(const void* data, std::size_t length);

    Sink& sink_;
    Source& oldVersion_;
    std::size_t sectionBytes_;
    Predictor predictor_;
    uint64_t newPosition_ = 0;
    std::size_t chunksInFlight_;
    std::array<std::vector<uint8_t>, format::kSectionCount> sections_;
    std::deque<std::unique_ptr<ClosedChunk>> closed_;
    Entry entry_;
    std::vector<ControlEntry> control_;
    // The longest the entries in control_ can be written.
    std::size_t controlBytes_ = 0;
    // Equal bytes that end the open entry's differences so far, not yet in
    // a pair.
    std::size_t trailingEqual_ = 0;
    // Where the decoder's old position stands after the entries written so far.
    uint64_t committedOld_ = 0;
    uint64_t chunkOutput_ = 0;
    bool flushedAny_ = false;
};

} // namespace delta
