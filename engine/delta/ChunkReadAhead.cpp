#include "engine/delta/ChunkReadAhead.h"

#include "engine/delta/DecodeFailure.h"
#include "engine/delta/Sections.h"

#include <cstring>
#include <exception>
#include <new>

namespace delta {

namespace {

// Sections smaller than these, packed and unpacked, are unpacked at once: a
// thread would cost more than it saves. A section that packs well still
// takes long to unpack (34 KB packed to 5 KB took 0.4 ms here, which the
// decoder waited for before its first byte).
constexpr std::size_t kThreadedPackedBytes = std::size_t{8} << 10;
constexpr std::size_t kThreadedRawBytes = std::size_t{16} << 10;

// Sections of machine code up to this size are unpacked beside their place
// and copied there as they go.
constexpr std::size_t kCopiedBranchSectionBytes = std::size_t{1} << 20;

// Reads the delta stream exactly, treating an early end as corruption.
class StreamReader {
public:
    explicit StreamReader(Reader& reader) : reader_(reader) {}

    void readExactly(void* buffer, std::size_t length) {
        auto* out = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            const std::ptrdiff_t got = reader_.read(out, length);
            if (got < 0) {
                throw DecodeFailure{Status::readFailed};
            }
            if (got == 0) {
                Corrupt();
            }
            // A count above the request would wrap length around and carry out past the buffer.
            if (static_cast<std::size_t>(got) > length) {
                throw DecodeFailure{Status::readFailed};
            }
            out += got;
            length -= static_cast<std::size_t>(got);
        }
    }

    uint8_t byte() {
        uint8_t b = 0;
        readExactly(&b, 1);
        return b;
    }

    uint64_t varint() {
        return ReadVarint([this] { return byte(); });
    }

private:
    Reader& reader_;
};

} // namespace

uint8_t* ChunkReadAhead::Buffer::reserve(std::size_t length) {
    if (length > capacity_) {
        // Growing frees the old block first, so the two are not held together and the old bytes
        // are lost. With the capacity at 0, a throwing allocation leaves an empty but consistent
        // buffer.
        data_.reset();
        capacity_ = 0;
        data_.reset(new uint8_t[length]);
        capacity_ = length;
    }
    return data_.get();
}

void ChunkReadAhead::Section::start(std::size_t length) {
    const std::lock_guard<std::mutex> lock(mutex_);
    length_ = length;
    ready_ = 0;
    done_ = false;
    status_ = Status::ok;
}

void ChunkReadAhead::Section::unpacked(std::size_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The count is a total from the section's start. Setting it under the lock makes the bytes
        // it covers visible to the thread that reads it in awaitBeyond().
        ready_ = bytes;
    }
    changed_.notify_all();
}

void ChunkReadAhead::Section::finish(Status status) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // On failure ready_ stays where it was, so the bytes unpacked until then can still be
        // applied.
        if (status == Status::ok) {
            ready_ = length_;
        }
        status_ = status;
        done_ = true;
    }
    changed_.notify_all();
}

std::size_t ChunkReadAhead::Section::awaitBeyond(std::size_t position) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_ > position || done_; });
    if (ready_ > position) {
        return ready_;
    }
    // Unpacking that succeeded with nothing beyond position means the caller asked past the end,
    // which counts as corruption.
    throw DecodeFailure{status_ == Status::ok ? Status::corrupt : status_};
}

void ChunkReadAhead::Section::awaitWhole() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    if (status_ != Status::ok) {
        throw DecodeFailure{status_};
    }
}

ChunkReadAhead::ChunkReadAhead(Reader& delta, uint64_t oldSize, uint64_t newSize)
    : delta_(delta), oldSize_(oldSize), newSize_(newSize) {}

ChunkReadAhead::~ChunkReadAhead() {
    // Workers write into the slots' buffers, and destroying a joinable std::thread would terminate
    // the program.
    for (Slot& slot : slots_) {
        Join(slot);
    }
}

void ChunkReadAhead::readHeader() {
    StreamReader in(delta_);
    unsigned char magic[sizeof format::kMagic];
    in.readExactly(magic, sizeof magic);
    // The operands are evaluated left to right, which is the order of the fields in the stream.
    if (std::memcmp(magic, format::kMagic, sizeof magic) != 0 ||
        in.byte() != format::kStreamVersion || in.varint() != oldSize_ || in.varint() != newSize_) {
        Corrupt();
    }
}

ChunkReadAhead::Chunk& ChunkReadAhead::next() {
    // The slot is given up here rather than when it was returned, so the caller's chunk is not
    // overwritten between calls.
    if (firstTaken_) {
        first_ = (first_ + 1) % kSlots;
        --count_;
        firstTaken_ = false;
    }
    readAhead();
    Slot& slot = slots_[first_];
    firstTaken_ = true;
    if (slot.failedBefore < format::kSectionCount) {
        Join(slot);
        // With failedBefore at 2, sections 0 and 1 are awaited and a failure of theirs is thrown
        // first; a failure in the chunk's header leaves it at 0.
        for (std::size_t s = 0; s < slot.failedBefore; ++s) {
            slot.chunk.sections[s].awaitWhole();
        }
        throw DecodeFailure{slot.readFailure};
    }
    return slot.chunk;
}

std::size_t ChunkReadAhead::rawBytesInFlight() const {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        bytes += slots_[(first_ + i) % kSlots].rawBytes;
    }
    return bytes;
}

void ChunkReadAhead::readAhead() {
    while (!ended_ && count_ < kSlots && (count_ == 0 || rawBytesInFlight() < kReadAheadBytes)) {
        read(slots_[(first_ + count_) % kSlots]);
        ++count_;
    }
}

void ChunkReadAhead::read(Slot& slot) {
    Join(slot);
    slot.readFailure = Status::ok;
    slot.failedBefore = format::kSectionCount;
    slot.rawBytes = 0;
    std::size_t section = 0;
    std::array<Unpacking, format::kSectionCount> unpackHere{};
    try {
        StreamReader in(delta_);
        const uint64_t output = in.varint();
        slot.chunk.output = output;
        if (output == 0) {
            ended_ = true;
            if (declared_ != newSize_) {
                Corrupt();
            }
            return;
        }
        if (output > newSize_ - declared_) {
            Corrupt();
        }
        declared_ += output;
        std::array<std::size_t, format::kSectionCount> raws{}, packeds{};
        for (std::size_t s = 0; s < format::kSectionCount; ++s) {
            const uint64_t raw = in.varint();
            const uint64_t packed = raw == 0 ? 0 : in.varint();
            if (raw > format::kMaxSectionBytes ||
                packed > format::PackedLimit(static_cast<std::size_t>(raw))) {
                Corrupt();
            }
            raws[s] = static_cast<std::size_t>(raw);
            packeds[s] = static_cast<std::size_t>(packed);
            slot.rawBytes += raws[s];
        }
        for (; section < format::kSectionCount; ++section) {
            in.readExactly(slot.packed[section].reserve(packeds[section]), packeds[section]);
            StartUnpacking(slot, section, raws[section], packeds[section], unpackHere[section]);
        }
    } catch (const DecodeFailure& failure) {
        slot.readFailure = failure.status;
        slot.failedBefore = section;
        ended_ = true;
    } catch (const std::bad_alloc&) {
        slot.readFailure = Status::outOfMemory;
        slot.failedBefore = section;
        ended_ = true;
    }
    // The small sections, once the large ones are under way on their threads.
    for (const Unpacking& unpacking : unpackHere) {
        if (unpacking.out != nullptr) {
            unpacking.run();
        }
    }
}

void ChunkReadAhead::Unpacking::run() const {
    out->finish(UnpackSection(packed, packedLength, raw, out->length(), out, dictionary));
}

void ChunkReadAhead::StartUnpacking(Slot& slot, std::size_t section, std::size_t rawLength,
                                    std::size_t packedLength, Unpacking& here) {
    Section& out = slot.chunk.sections[section];
    out.start(rawLength);
    if (rawLength == 0) {
        out.finish(packedLength == 0 ? Status::ok : Status::corrupt);
        return;
    }
    const uint8_t* packed = slot.packed[section].data();
    // Machine code is unpacked beside the section, so that its start can be
    // used before its end, within a bound on the memory that costs (a
    // section in parts may hold machine code).
    uint8_t* dictionary =
        packedLength > 0 && (packed[0] == format::kLzmaBranches || packed[0] == format::kParts) &&
                rawLength <= kCopiedBranchSectionBytes
            ? out.dictionary_.reserve(rawLength)
            : nullptr;
    const Unpacking unpacking{&out, packed, packedLength, out.raw_.reserve(rawLength), dictionary};
    if (packedLength >= kThreadedPackedBytes || rawLength >= kThreadedRawBytes) {
        try {
            slot.workers[section] = std::thread([unpacking] { unpacking.run(); });
            return;
        } catch (const std::exception&) {
            // No thread to be had: unpack it here.
        }
    }
    here = unpacking;
}

void ChunkReadAhead::Join(Slot& slot) {
    for (std::thread& worker : slot.workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

} // namespace delta
