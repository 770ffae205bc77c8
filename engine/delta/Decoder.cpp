// Decoding in bounded memory: one chunk's sections at a time, each unpacked
// whole (their sizes are capped by the format), one packed section read at a
// time, a fixed cache of the old version's blocks and a fixed buffer for
// writing the new one.
// Every value read from the stream is checked against what remains before
// it is used.
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"
#include "engine/delta/OldBlockCache.h"
#include "engine/delta/Predictor.h"
#include "engine/delta/Sections.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace delta {

namespace {

constexpr std::size_t kOutBuffer = 256 << 10;

// A failure inside the decoder, carried out of nested helpers.
struct Failure {
    Status status;
};

[[noreturn]] void Corrupt() {
    throw Failure{Status::corrupt};
}

// A varint of at most 10 bytes that does not overflow 64 bits, its bytes
// from `next`.
template <typename Next> uint64_t ReadVarint(Next next) {
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        const uint8_t b = next();
        const uint64_t bits = b & 0x7F;
        if (shift == 63 && bits > 1) {
            Corrupt();
        }
        value |= bits << shift;
        if ((b & 0x80) == 0) {
            return value;
        }
    }
    Corrupt();
}

// Reads the delta stream exactly, treating an early end as corruption.
class StreamReader {
public:
    explicit StreamReader(Reader& reader) : reader_(reader) {}

    void readExactly(void* buffer, std::size_t length) {
        auto* out = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            const std::ptrdiff_t got = reader_.read(out, length);
            if (got < 0) {
                throw Failure{Status::readFailed};
            }
            if (got == 0) {
                Corrupt();
            }
            if (static_cast<std::size_t>(got) > length) {
                throw Failure{Status::readFailed};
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

// One section of a chunk, unpacked whole.
class SectionReader {
public:
    void start(const unsigned char* packed, std::size_t packedLength, std::size_t rawLength) {
        position_ = 0;
        limit_ = rawLength;
        if (rawLength == 0) {
            if (packedLength != 0) {
                Corrupt();
            }
            return;
        }
        raw_.resize(std::max(raw_.size(), rawLength));
        if (Status status = UnpackSection(packed, packedLength, raw_.data(), rawLength);
            status != Status::ok) {
            throw Failure{status};
        }
    }

    uint8_t byte() {
        if (position_ == limit_) {
            Corrupt(); // read past the section's end
        }
        return raw_[position_++];
    }

    // Up to `length` bytes (at least one) of the section, in place.
    const uint8_t* bytes(std::size_t length, std::size_t& got) {
        if (position_ == limit_) {
            Corrupt();
        }
        got = std::min(length, limit_ - position_);
        const uint8_t* data = raw_.data() + position_;
        position_ += got;
        return data;
    }

    // Gives back the last `count` bytes that bytes() handed out.
    void unread(std::size_t count) { position_ -= count; }

    uint64_t varint() {
        return ReadVarint([this] { return byte(); });
    }

    // The section must have been read to its end, with nothing left over.
    void finish() const {
        if (position_ != limit_) {
            Corrupt();
        }
    }

private:
    std::vector<uint8_t> raw_;
    std::size_t position_ = 0;
    std::size_t limit_ = 0;
};

// The old version through the block cache, failing by exception.
class OldCache {
public:
    explicit OldCache(Source& source) : blocks_(source) {}

    uint64_t size() const { return blocks_.size(); }

    // At least one and at most `length` bytes at `position`, which the caller
    // has checked to lie in the old version.
    const uint8_t* bytes(uint64_t position, std::size_t length, std::size_t& got) {
        const uint8_t* data = blocks_.bytes(position, length, got);
        if (data == nullptr) {
            throw Failure{Status::readFailed};
        }
        return data;
    }

    Predictor::Field field(uint64_t position) {
        Predictor::Field field{};
        if (!blocks_.copy(position, field.data(), field.size())) {
            throw Failure{Status::readFailed};
        }
        return field;
    }

private:
    OldBlockCache blocks_;
};

class Decoder {
public:
    Decoder(Source& old, Reader& delta, uint64_t newSize, Sink& out, const Progress& progress)
        : old_(old), delta_(delta), newSize_(newSize), sink_(out), progress_(progress),
          outBuffer_(static_cast<std::size_t>(std::clamp<uint64_t>(newSize, 1, kOutBuffer))),
          predictor_(old_.size()) {}

    void run() {
        readHeader();
        while (readChunk()) {
        }
        if (declared_ != newSize_) {
            Corrupt();
        }
        flush();
    }

private:
    void readHeader() {
        unsigned char magic[sizeof format::kMagic];
        delta_.readExactly(magic, sizeof magic);
        if (std::memcmp(magic, format::kMagic, sizeof magic) != 0 ||
            delta_.byte() != format::kStreamVersion || delta_.varint() != oldSize_ ||
            delta_.varint() != newSize_) {
            Corrupt();
        }
    }

    bool readChunk() {
        const uint64_t chunkOutput = delta_.varint();
        if (chunkOutput == 0) {
            return false;
        }
        if (chunkOutput > newSize_ - declared_) {
            Corrupt();
        }
        declared_ += chunkOutput;
        std::array<std::size_t, format::kSectionCount> raws{}, packeds{};
        for (std::size_t s = 0; s < format::kSectionCount; ++s) {
            const uint64_t raw = delta_.varint();
            const uint64_t packed = raw == 0 ? 0 : delta_.varint();
            if (raw > format::kMaxSectionBytes ||
                packed > format::PackedLimit(static_cast<std::size_t>(raw))) {
                Corrupt();
            }
            raws[s] = static_cast<std::size_t>(raw);
            packeds[s] = static_cast<std::size_t>(packed);
        }
        for (std::size_t s = 0; s < format::kSectionCount; ++s) {
            const std::size_t raw = raws[s], packed = packeds[s];
            packed_.resize(packed);
            delta_.readExactly(packed_.data(), packed);
            sections_[s].start(packed_.data(), packed, raw);
        }
        uint64_t remaining = chunkOutput;
        while (remaining > 0) {
            remaining -= applyEntry(remaining);
        }
        for (auto& section : sections_) {
            section.finish();
        }
        return true;
    }

    // Applies one control entry that may produce at most `limit` bytes;
    // returns how many it produced.
    uint64_t applyEntry(uint64_t limit) {
        SectionReader& control = sections_[format::control];
        const uint64_t seek = control.varint();
        const uint64_t diffLength = control.varint();
        const uint64_t extraLength = control.varint();
        const uint64_t magnitude = (seek >> 1) + (seek & 1);
        if ((seek & 1) ? magnitude > oldPosition_ : magnitude > oldSize_ - oldPosition_) {
            Corrupt();
        }
        oldPosition_ = (seek & 1) ? oldPosition_ - magnitude : oldPosition_ + magnitude;
        if (diffLength > limit || extraLength > limit - diffLength ||
            diffLength + extraLength == 0 || diffLength > oldSize_ - oldPosition_) {
            Corrupt();
        }
        applyDiff(diffLength);
        copyExtra(extraLength);
        return diffLength + extraLength;
    }

    void applyDiff(uint64_t length) {
        SectionReader& runs = sections_[format::runs];
        while (length > 0) {
            const uint64_t pair = runs.varint();
            const uint64_t equal = pair >> format::kRunBits;
            uint64_t different = pair & format::kRunEscape;
            if (different == format::kRunEscape) {
                const uint64_t more = runs.varint();
                if (more > length) {
                    Corrupt();
                }
                different += more;
            }
            if (equal > length || different > length - equal || equal + different == 0) {
                Corrupt();
            }
            copyOld(equal);
            applyDifferences(different);
            length -= equal + different;
        }
    }

    // Makes room for up to `length` bytes of output; returns how many fit.
    std::size_t outputRoom(uint64_t length) {
        if (outFill_ == outBuffer_.size()) {
            flush();
        }
        return static_cast<std::size_t>(std::min<uint64_t>(length, outBuffer_.size() - outFill_));
    }

    void put(uint8_t byte) {
        outputRoom(1);
        outBuffer_[outFill_++] = byte;
        ++newPosition_;
    }

    void copyOld(uint64_t length) {
        while (length > 0) {
            std::size_t got = 0;
            const uint8_t* old = old_.bytes(oldPosition_, outputRoom(length), got);
            std::memcpy(outBuffer_.data() + outFill_, old, got);
            oldPosition_ += got;
            outFill_ += got;
            newPosition_ += got;
            length -= got;
        }
    }

    // A run of differences: its first bytes against the predicted field,
    // the rest against the old bytes.
    void applyDifferences(uint64_t length) {
        if (length == 0) {
            return;
        }
        SectionReader& differences = sections_[format::bytes];
        if (predictor_.covers(oldPosition_)) {
            const Predictor::Field old = old_.field(oldPosition_);
            const Predictor::Field guess = predictor_.predict(newPosition_, oldPosition_, old);
            Predictor::Field now = old;
            const uint64_t fieldStart = newPosition_, fieldOld = oldPosition_;
            const std::size_t predicted =
                static_cast<std::size_t>(std::min<uint64_t>(length, old.size()));
            for (std::size_t i = 0; i < predicted; ++i) {
                now[i] = static_cast<uint8_t>(guess[i] + differences.byte());
                put(now[i]);
            }
            predictor_.learn(fieldStart, fieldOld, old, now);
            oldPosition_ += predicted;
            length -= predicted;
        }
        while (length > 0) {
            std::size_t got = 0;
            const uint8_t* diff = differences.bytes(outputRoom(length), got);
            std::size_t span = 0;
            const uint8_t* old = old_.bytes(oldPosition_, got, span);
            uint8_t* out = outBuffer_.data() + outFill_;
            for (std::size_t i = 0; i < span; ++i) {
                out[i] = static_cast<uint8_t>(old[i] + diff[i]);
            }
            outFill_ += span;
            oldPosition_ += span;
            newPosition_ += span;
            length -= span;
            if (span < got) {
                differences.unread(got - span);
            }
        }
    }

    void copyExtra(uint64_t length) {
        SectionReader& extra = sections_[format::extra];
        while (length > 0) {
            std::size_t got = 0;
            const uint8_t* data = extra.bytes(outputRoom(length), got);
            std::memcpy(outBuffer_.data() + outFill_, data, got);
            outFill_ += got;
            newPosition_ += got;
            length -= got;
        }
    }

    void flush() {
        if (outFill_ > 0 && !sink_.write(outBuffer_.data(), outFill_)) {
            throw Failure{Status::writeFailed};
        }
        produced_ += outFill_;
        outFill_ = 0;
        if (progress_ && !progress_(produced_, newSize_)) {
            throw Failure{Status::writeFailed};
        }
    }

    OldCache old_;
    StreamReader delta_;
    uint64_t newSize_;
    uint64_t oldSize_ = old_.size();
    Sink& sink_;
    const Progress& progress_;
    std::vector<uint8_t> outBuffer_;
    Predictor predictor_;
    uint64_t newPosition_ = 0;
    std::size_t outFill_ = 0;
    std::vector<unsigned char> packed_;
    std::array<SectionReader, format::kSectionCount> sections_;
    uint64_t oldPosition_ = 0;
    uint64_t declared_ = 0; // bytes of the new version the chunks so far announce
    uint64_t produced_ = 0;
};

} // namespace

Status Decode(Source& oldVersion, Reader& delta, uint64_t newSize, Sink& newVersion,
              const Progress& progress) {
    try {
        Decoder decoder(oldVersion, delta, newSize, newVersion, progress);
        decoder.run();
        return Status::ok;
    } catch (const Failure& failure) {
        return failure.status;
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
}

} // namespace delta
