// Decoding in bounded memory: the sections of the chunk being applied and of
// the few read ahead, each unpacked whole (their sizes are capped by the
// format), a fixed cache of the old version's blocks and a fixed buffer for
// writing the new one.
// Every value read from the stream is checked against what remains before
// it is used.
#include "engine/delta/ChunkReadAhead.h"
#include "engine/delta/DecodeFailure.h"
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"
#include "engine/delta/OldBlockCache.h"
#include "engine/delta/OutputWriter.h"
#include "engine/delta/Predictor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace delta {

namespace {

// Small enough that a buffer the decoder filled is still in the processor's
// caches when the writing thread and the digest copy it out: against 256 KiB,
// lo's whole apply is 14 % faster, curl's 6 %, webkit's (long copies of the
// old version in pieces of a buffer) 2 % slower.
constexpr std::size_t kOutBuffer = 128 << 10;
// From this size on, the output is written on a thread of its own.
constexpr uint64_t kThreadedOutput = uint64_t{1} << 20;
// Equal stretches from this length on are read past the old block cache.
constexpr std::size_t kDirectCopy = 64 << 10;

// The 4 bytes at `bytes` as a little-endian value.
uint32_t LoadWord(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// The first `length` (at most 4) bytes at `bytes` as a little-endian value;
// no loop, as most runs of differences are one or two bytes. Left to itself
// the compiler calls it, a twelfth of lo's decoding; inlined, lo decodes 6 %
// faster.
[[gnu::always_inline]] inline uint32_t LoadField(const uint8_t* bytes, std::size_t length) {
    switch (length) {
    case 4:
        return LoadWord(bytes);
    case 3:
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
    case 2:
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
    case 1:
        return bytes[0];
    default:
        return 0;
    }
}

// Stores the field's first `length` bytes; all four, in one store, when
// `room` says the output has them: the bytes past the run are written over
// by what follows it.
void StoreField(uint8_t* out, uint32_t value, std::size_t length, std::size_t room) {
    if (room >= 4) {
        out[0] = static_cast<uint8_t>(value);
        out[1] = static_cast<uint8_t>(value >> 8);
        out[2] = static_cast<uint8_t>(value >> 16);
        out[3] = static_cast<uint8_t>(value >> 24);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A field whose first `predicted` bytes are the guess's plus the
// differences, each byte on its own, and whose others stay the old ones.
uint32_t PredictedField(uint32_t guess, uint32_t differences, uint32_t old, std::size_t predicted) {
    const uint32_t sum = ((guess & 0x7F7F7F7Fu) + (differences & 0x7F7F7F7Fu)) ^
                         ((guess ^ differences) & 0x80808080u);
    static constexpr uint32_t kMasks[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
    const uint32_t mask = kMasks[predicted];
    return (sum & mask) | (old & ~mask);
}

// One section of a chunk, read from its start to its end as it is unpacked.
class SectionReader {
public:
    void start(ChunkReadAhead::Section& section) {
        section_ = &section;
        data_ = section.data();
        length_ = section.length();
        position_ = 0;
        available_ = 0;
    }

    uint8_t byte() {
        if (position_ == available_) {
            awaitMore();
        }
        return data_[position_++];
    }

    // Up to `length` bytes (at least one) of the section, in place.
    const uint8_t* bytes(std::size_t length, std::size_t& got) {
        if (position_ == available_) {
            awaitMore();
        }
        got = std::min(length, available_ - position_);
        const uint8_t* data = data_ + position_;
        position_ += got;
        return data;
    }

    // Gives back the last `count` bytes that bytes() handed out.
    void unread(std::size_t count) { position_ -= count; }

    uint64_t varint() {
        // Most varints are one byte, and far from the unpacked end none can
        // run past it.
        if (position_ < available_ && data_[position_] < 0x80) {
            return data_[position_++];
        }
        if (available_ - position_ >= format::kMaxVarint) {
            const uint8_t* at = data_ + position_;
            const uint64_t value = ReadVarint([&at] { return *at++; });
            position_ = static_cast<std::size_t>(at - data_);
            return value;
        }
        return ReadVarint([this] { return byte(); });
    }

    // The section must have been read to its end, with nothing left over.
    void finish() {
        section_->awaitWhole();
        if (position_ != length_) {
            Corrupt();
        }
    }

private:
    void awaitMore() {
        if (position_ == length_) {
            Corrupt(); // read past the section's end
        }
        available_ = section_->awaitBeyond(position_);
    }

    ChunkReadAhead::Section* section_ = nullptr;
    const uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t position_ = 0;
    std::size_t available_ = 0; // bytes unpacked when last asked
};

// The old version through the block cache, failing by exception.
class OldCache {
public:
    explicit OldCache(Source& source) : source_(source), blocks_(source) {}

    uint64_t size() const { return blocks_.size(); }

    // Reads the `length` bytes at `position` past the cache, straight to `out`.
    void read(uint64_t position, uint8_t* out, std::size_t length) {
        if (!source_.readAt(position, out, length)) {
            throw DecodeFailure{Status::readFailed};
        }
    }

    // At least one and at most `length` bytes at `position`, which the caller
    // has checked to lie in the old version.
    const uint8_t* bytes(uint64_t position, std::size_t length, std::size_t& got) {
        const uint8_t* data = blocks_.bytes(position, length, got);
        if (data == nullptr) {
            throw DecodeFailure{Status::readFailed};
        }
        return data;
    }

    // The 4 bytes at `position` as a field's value.
    uint32_t field(uint64_t position) {
        uint8_t bytes[4];
        if (!blocks_.copy(position, bytes, sizeof bytes)) {
            throw DecodeFailure{Status::readFailed};
        }
        return LoadWord(bytes);
    }

private:
    Source& source_;
    OldBlockCache blocks_;
};

class Decoder {
public:
    Decoder(Source& old, Reader& delta, uint64_t newSize, Sink& out, const Progress& progress)
        : old_(old), chunks_(delta, old_.size(), newSize), newSize_(newSize), progress_(progress),
          output_(out, static_cast<std::size_t>(std::clamp<uint64_t>(newSize, 1, kOutBuffer)),
                  newSize >= kThreadedOutput),
          outBuffer_(output_.buffer()), predictor_(old_.size()) {}

    void run() {
        chunks_.readHeader();
        while (applyChunk(chunks_.next())) {
        }
        output_.finish(outFill_);
        reportProgress();
    }

private:
    bool applyChunk(ChunkReadAhead::Chunk& chunk) {
        if (chunk.output == 0) {
            return false;
        }
        for (std::size_t s = 0; s < format::kSectionCount; ++s) {
            sections_[s].start(chunk.sections[s]);
        }
        textApart_ = chunk.sections[format::text].length() > 0;
        uint64_t remaining = chunk.output;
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
        const uint64_t literal = control.varint();
        const uint64_t extraLength = textApart_ ? literal >> 1 : literal;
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
        copyExtra(extraLength, textApart_ && (literal & 1) != 0 ? format::text : format::extra);
        return diffLength + extraLength;
    }

    void applyDiff(uint64_t length) {
        SectionReader& runs = sections_[format::runs];
        while (length > 0) {
            const uint64_t pair = runs.varint();
            const uint64_t equal = pair == format::kRestEqual ? length : pair >> format::kRunBits;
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
            if (!applyPairInPlace(static_cast<std::size_t>(equal),
                                  static_cast<std::size_t>(different))) {
                copyOld(equal);
                applyDifferences(different);
            }
            length -= equal + different;
        }
    }

    // The common pair, whose old bytes lie in one cached block and whose
    // output and differences are at hand, in one pass; false, having
    // changed nothing, for any other.
    bool applyPairInPlace(std::size_t equal, std::size_t different) {
        const std::size_t total = equal + different;
        const uint64_t fieldOld = oldPosition_ + equal;
        if (outCapacity_ - outFill_ < total || (different > 0 && !predictor_.covers(fieldOld))) {
            return false;
        }
        const std::size_t span =
            different > 0 ? equal + std::max<std::size_t>(different, 4) : equal;
        std::size_t got = 0;
        const uint8_t* old = old_.bytes(oldPosition_, span, got);
        if (got < span) {
            return false;
        }
        const uint8_t* diff = nullptr;
        if (different > 0) {
            SectionReader& differences = sections_[format::bytes];
            diff = differences.bytes(different, got);
            if (got < different) {
                differences.unread(got);
                return false;
            }
        }
        uint8_t* out = outBuffer_ + outFill_;
        std::memcpy(out, old, equal);
        if (different > 0) {
            addDifferences(out + equal, old + equal, diff, different, fieldOld);
        }
        outFill_ += total;
        newPosition_ += total;
        oldPosition_ += total;
        return true;
    }

    // A run of differences at the output's end, its old bytes and the
    // predicted field at hand.
    void addDifferences(uint8_t* out, const uint8_t* old, const uint8_t* diff, std::size_t length,
                        uint64_t fieldOld) {
        const uint32_t oldField = LoadWord(old);
        const uint64_t fieldStart = newPosition_ + (fieldOld - oldPosition_);
        const std::size_t predicted = std::min<std::size_t>(length, 4);
        const uint32_t now = PredictedField(predictor_.predict(fieldStart, fieldOld, oldField),
                                            LoadField(diff, predicted), oldField, predicted);
        predictor_.learn(fieldStart, fieldOld, oldField, now);
        StoreField(out, now, predicted, static_cast<std::size_t>(outBuffer_ + outCapacity_ - out));
        for (std::size_t i = predicted; i < length; ++i) {
            out[i] = static_cast<uint8_t>(old[i] + diff[i]);
        }
    }

    // Makes room for up to `length` bytes of output; returns how many fit.
    std::size_t outputRoom(uint64_t length) {
        if (outFill_ == outCapacity_) {
            flush();
        }
        return static_cast<std::size_t>(std::min<uint64_t>(length, outCapacity_ - outFill_));
    }

    void put(uint8_t byte) {
        outputRoom(1);
        outBuffer_[outFill_++] = byte;
        ++newPosition_;
    }

    void copyOld(uint64_t length) {
        while (length > 0) {
            std::size_t got = outputRoom(length);
            if (got >= kDirectCopy) {
                // Through the cache, a long stretch would be copied twice.
                old_.read(oldPosition_, outBuffer_ + outFill_, got);
            } else {
                const uint8_t* old = old_.bytes(oldPosition_, got, got);
                std::memcpy(outBuffer_ + outFill_, old, got);
            }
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
            const uint32_t old = old_.field(oldPosition_);
            const uint32_t guess = predictor_.predict(newPosition_, oldPosition_, old);
            const uint64_t fieldStart = newPosition_, fieldOld = oldPosition_;
            const auto predicted = static_cast<std::size_t>(std::min<uint64_t>(length, 4));
            std::size_t got = 0;
            const uint8_t* diff = differences.bytes(predicted, got);
            uint32_t now = 0;
            if (got == predicted && outCapacity_ - outFill_ >= predicted) {
                now = PredictedField(guess, LoadField(diff, predicted), old, predicted);
                StoreField(outBuffer_ + outFill_, now, predicted, outCapacity_ - outFill_);
                outFill_ += predicted;
                newPosition_ += predicted;
            } else {
                // Across a flush of the output or past the section's end.
                differences.unread(got);
                Predictor::Field bytes = Predictor::Bytes(old);
                const Predictor::Field guessed = Predictor::Bytes(guess);
                for (std::size_t i = 0; i < predicted; ++i) {
                    bytes[i] = static_cast<uint8_t>(guessed[i] + differences.byte());
                    put(bytes[i]);
                }
                now = Predictor::Value(bytes);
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
            uint8_t* out = outBuffer_ + outFill_;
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

    void copyExtra(uint64_t length, format::Section section) {
        SectionReader& extra = sections_[section];
        while (length > 0) {
            std::size_t got = 0;
            const uint8_t* data = extra.bytes(outputRoom(length), got);
            std::memcpy(outBuffer_ + outFill_, data, got);
            outFill_ += got;
            newPosition_ += got;
            length -= got;
        }
    }

    void flush() {
        output_.write(outFill_);
        outBuffer_ = output_.buffer();
        reportProgress();
    }

    void reportProgress() {
        produced_ += outFill_;
        outFill_ = 0;
        if (progress_ && !progress_(produced_, newSize_)) {
            throw DecodeFailure{Status::writeFailed};
        }
    }

    OldCache old_;
    ChunkReadAhead chunks_;
    uint64_t newSize_;
    uint64_t oldSize_ = old_.size();
    const Progress& progress_;
    OutputWriter output_;
    uint8_t* outBuffer_;
    const std::size_t outCapacity_ = output_.capacity();
    Predictor predictor_;
    uint64_t newPosition_ = 0;
    std::size_t outFill_ = 0;
    std::array<SectionReader, format::kSectionCount> sections_;
    // Whether the chunk's control entries say which literal section each
    // copies from.
    bool textApart_ = false;
    uint64_t oldPosition_ = 0;
    uint64_t produced_ = 0;
};

} // namespace

Status Decode(Source& oldVersion, Reader& delta, uint64_t newSize, Sink& newVersion,
              const Progress& progress) {
    try {
        Decoder decoder(oldVersion, delta, newSize, newVersion, progress);
        decoder.run();
        return Status::ok;
    } catch (const DecodeFailure& failure) {
        return failure.status;
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
}

} // namespace delta
