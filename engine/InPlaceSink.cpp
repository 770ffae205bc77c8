#include "engine/InPlaceSink.h"

#include <algorithm>
#include <cstring>

namespace engine {
namespace {

// Equal stretches are skipped this much at a time.
constexpr std::size_t kCompareBlock = 4096;

// The first position from `from` on where `a` and `b` differ, or `length`.
std::size_t FirstDifference(const uint8_t* a, const uint8_t* b, std::size_t from,
                            std::size_t length) {
    while (length - from >= kCompareBlock && std::memcmp(a + from, b + from, kCompareBlock) == 0)
        from += kCompareBlock;
    while (from < length && a[from] == b[from])
        ++from;
    return from;
}

} // namespace

InPlaceSink::InPlaceSink(File& old, DigestPool& pool, uint64_t size)
    : old_(old), digester_(pool), budget_(ChangedBytesBudget(size)), stretches_(size) {
    digester_.expect(size);
}

// The old bytes are read straight into the digest's buffer, where the
// changes then make them the new ones: a copy less of each byte.
bool InPlaceSink::write(const void* data, std::size_t length) {
    const auto* now = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const std::size_t piece = std::min(length, digester_.room());
        uint8_t* bytes = digester_.space();
        std::size_t got = 0;
        error_ = old_.readAt(position_, bytes, piece, got);
        if (error_ == FsError::none && got != piece)
            error_ = FsError::io; // the old file is shorter than the survey saw it
        if (error_ != FsError::none || !keepDifferences(now, bytes, piece))
            return false;
        digester_.filled(piece);
        position_ += piece;
        now += piece;
        length -= piece;
    }
    return true;
}

bool InPlaceSink::keepDifferences(const uint8_t* now, uint8_t* was, std::size_t length) {
    for (std::size_t start = FirstDifference(now, was, 0, length); start < length;) {
        std::size_t end = start + 1;
        for (std::size_t i = end; i < length && i - end < kJoinGap; ++i) {
            if (now[i] != was[i])
                end = i + 1;
        }
        changedBytes_ += end - start;
        if (changedBytes_ > budget_ || stretches_.count() == kMaxStretches) {
            tooDifferent_ = true;
            return false;
        }
        stretches_.add(position_ + start, was + start, now + start, end - start);
        std::memcpy(was + start, now + start, end - start);
        start = FirstDifference(now, was, end, length);
    }
    return true;
}

} // namespace engine
