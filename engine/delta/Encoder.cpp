// Matching: the old window is indexed by a hash of 8-byte blocks sampled at a
// stride; the new segment is scanned byte by byte. The scan keeps a current
// alignment (old position minus new position) and follows it as long as it
// matches; where it stops matching, the index proposes another alignment,
// taken only if it matches clearly more bytes than the current one would.
// Each alignment is extended forwards and backwards approximately (keeping a
// prefix where matches outnumber mismatches), because recompiled code matches
// its old version with scattered differences that code well as byte-wise
// differences. What no alignment covers is stored as literal bytes.
#include "engine/delta/Encoder.h"

#include "engine/delta/ByteCompare.h"
#include "engine/delta/ChunkWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <vector>

namespace delta {

namespace {

constexpr std::size_t kBlock = 8;
// A proposed alignment must beat the current one by this many matching bytes.
constexpr std::size_t kSwitchMargin = 8;
// After this many bytes that the current alignment fails to match, finding it
// again starts a new entry rather than coding the gap as differences.
constexpr std::size_t kReanchorGap = 32;
// Approximate extension stops once its score falls this far below its best.
constexpr int64_t kExtensionGiveUp = 256;
constexpr std::size_t kProgressStep = std::size_t{1} << 20;

struct Window {
    const uint8_t* data;
    uint64_t base;
    std::size_t size;
};

class OldIndex {
public:
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
    static constexpr std::size_t kMaxLoad = 4;

    void build(const Window& old, std::size_t maxSlots, std::size_t minStride) {
        const std::size_t positions = old.size >= kBlock ? old.size - kBlock + 1 : 0;
        // Two bytes of index per byte of the old window, so that the whole
        // encoder stays within a few times the old version's size; a fuller
        // table keeps the first of the positions that share a slot.
        const std::size_t slots = std::clamp<std::size_t>(
            std::bit_floor(std::max<std::size_t>(old.size / 2, 1)), 16, maxSlots);
        stride_ = std::max(minStride, (positions + kMaxLoad * slots - 1) / (kMaxLoad * slots));
        shift_ = 64 - std::countr_zero(slots);
        slots_.assign(slots, kEmpty);
        // The first position wins: in a run of repeats it gives the longest match.
        for (std::size_t p = 0; p < positions; p += stride_) {
            uint32_t& entry = slots_[slot(old.data + p)];
            if (entry == kEmpty) {
                entry = static_cast<uint32_t>(p);
            }
        }
    }

    uint32_t find(const uint8_t* block) const { return slots_[slot(block)]; }

private:
    std::size_t slot(const uint8_t* block) const {
        return static_cast<std::size_t>((Load64(block) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::vector<uint32_t> slots_;
    std::size_t stride_ = 1;
    int shift_ = 60;
};

class Matcher {
public:
    Matcher(ChunkWriter& out, const Progress& progress, uint64_t total)
        : out_(out), progress_(progress), total_(total) {}

    Status matchSegment(const Window& old, const Window& segment, const OldIndex& index);

private:
    // Old window position for new position `i` of the segment under `offset`,
    // or -1 when outside the window.
    int64_t oldAt(std::size_t i, int64_t offset) const {
        const int64_t position =
            static_cast<int64_t>(neu_.base + i) + offset - static_cast<int64_t>(old_.base);
        return position >= 0 && position < static_cast<int64_t>(old_.size) ? position : -1;
    }
    std::size_t forwardExtension(std::size_t from, std::size_t to, int64_t offset) const;
    std::size_t backwardExtension(std::size_t to, std::size_t from, int64_t offset) const;
    std::size_t countEqual(std::size_t from, std::size_t length, int64_t offset) const;
    Status emit(std::size_t next, const int64_t* nextOffset);
    bool reportProgress(std::size_t i);
    void remember(int64_t offset) {
        std::rotate(recent_.begin(), recent_.end() - 1, recent_.end());
        recent_[0] = offset;
    }

    ChunkWriter& out_;
    const Progress& progress_;
    uint64_t total_;
    Window old_{};
    Window neu_{};
    int64_t offset_ = 0; // current alignment: old position minus new position
    std::array<int64_t, 4> recent_{};
    std::size_t pending_ = 0; // start of the new bytes not yet written
    std::size_t goodEnd_ = 0; // end of the last exact match under offset_
    std::size_t nextProgress_ = 0;
};

std::size_t Matcher::forwardExtension(std::size_t from, std::size_t to, int64_t offset) const {
    const int64_t o = oldAt(from, offset);
    if (o < 0 || from >= to) {
        return 0;
    }
    const std::size_t avail = std::min(to - from, old_.size - static_cast<std::size_t>(o));
    const uint8_t* a = neu_.data + from;
    const uint8_t* b = old_.data + o;
    int64_t score = 0, best = 0;
    std::size_t bestLength = 0;
    std::size_t k = 0;
    while (k < avail) {
        const std::size_t run = EqualPrefix(a + k, b + k, avail - k);
        k += run;
        score += static_cast<int64_t>(run);
        if (score > best) {
            best = score;
            bestLength = k;
        }
        if (k < avail) {
            ++k;
            if (best - --score > kExtensionGiveUp) {
                break;
            }
        }
    }
    return bestLength;
}

std::size_t Matcher::backwardExtension(std::size_t to, std::size_t from, int64_t offset) const {
    const int64_t end =
        static_cast<int64_t>(neu_.base + to) + offset - static_cast<int64_t>(old_.base);
    if (end <= 0 || end > static_cast<int64_t>(old_.size) || to <= from) {
        return 0;
    }
    const std::size_t avail = std::min(to - from, static_cast<std::size_t>(end));
    const uint8_t* a = neu_.data + to;
    const uint8_t* b = old_.data + end;
    int64_t score = 0, best = 0;
    std::size_t bestLength = 0;
    for (std::size_t k = 1; k <= avail; ++k) {
        score += *(a - k) == *(b - k) ? 1 : -1;
        if (score > best) {
            best = score;
            bestLength = k;
        } else if (best - score > kExtensionGiveUp) {
            break;
        }
    }
    return bestLength;
}

std::size_t Matcher::countEqual(std::size_t from, std::size_t length, int64_t offset) const {
    const int64_t o = oldAt(from, offset);
    if (o < 0) {
        return 0;
    }
    const std::size_t avail = std::min(length, old_.size - static_cast<std::size_t>(o));
    return CountEqual(neu_.data + from, old_.data + o, avail);
}

// Writes the new bytes from pending_ up to `next`, where an alignment of
// `nextOffset` (if any) takes over.
Status Matcher::emit(std::size_t next, const int64_t* nextOffset) {
    std::size_t lengthF = forwardExtension(pending_, next, offset_);
    // Bytes up to goodEnd_ match the current alignment exactly; the next one
    // cannot do better there.
    std::size_t lengthB =
        nextOffset ? backwardExtension(next, std::max(pending_, goodEnd_), *nextOffset) : 0;
    if (lengthF + lengthB > next - pending_) {
        // Both extensions claim the overlap: split it where the matches
        // either side add up to the most.
        const std::size_t overlapStart = next - lengthB;
        const std::size_t overlapEnd = pending_ + lengthF;
        const int64_t f = oldAt(overlapStart, offset_);
        const int64_t b = oldAt(overlapStart, *nextOffset);
        int64_t score = 0, best = 0;
        std::size_t split = overlapStart;
        for (std::size_t x = overlapStart; x < overlapEnd; ++x) {
            const std::size_t k = x - overlapStart;
            const uint8_t byte = neu_.data[x];
            score += (byte == old_.data[f + static_cast<int64_t>(k)]) -
                     (byte == old_.data[b + static_cast<int64_t>(k)]);
            if (score > best) {
                best = score;
                split = x + 1;
            }
        }
        lengthF = split - pending_;
        lengthB = next - split;
    }
    if (lengthF > 0) {
        const int64_t o = oldAt(pending_, offset_);
        if (Status status = out_.addDiff(old_.base + static_cast<uint64_t>(o), old_.data + o,
                                         neu_.data + pending_, lengthF);
            status != Status::ok) {
            return status;
        }
    }
    const std::size_t extraStart = pending_ + lengthF;
    const std::size_t extraEnd = next - lengthB;
    if (Status status = out_.addExtra(neu_.data + extraStart, extraEnd - extraStart);
        status != Status::ok) {
        return status;
    }
    pending_ = extraEnd;
    return Status::ok;
}

bool Matcher::reportProgress(std::size_t i) {
    if (i < nextProgress_) {
        return true;
    }
    nextProgress_ = i + kProgressStep;
    return !progress_ || progress_(neu_.base + i, total_);
}

Status Matcher::matchSegment(const Window& old, const Window& segment, const OldIndex& index) {
    old_ = old;
    neu_ = segment;
    pending_ = 0;
    goodEnd_ = 0;
    nextProgress_ = 0;
    const std::size_t n = segment.size;
    // The last alignment the index proposed and the scan turned down, so that
    // its neighbours are not tried again one byte later.
    std::size_t rejectedOldStart = 0, rejectedOldEnd = 0, rejectedNewEnd = 0;
    std::size_t i = 0;
    while (i + kBlock <= n) {
        if (!reportProgress(i)) {
            return Status::writeFailed;
        }
        const int64_t current = oldAt(i, offset_);
        if (current >= 0 && static_cast<std::size_t>(current) + kBlock <= old.size &&
            Load64(neu_.data + i) == Load64(old.data + current)) {
            const std::size_t length =
                EqualPrefix(neu_.data + i, old.data + current,
                            std::min(n - i, old.size - static_cast<std::size_t>(current)));
            if (i > goodEnd_ + kReanchorGap) {
                if (Status status = emit(i, &offset_); status != Status::ok) {
                    return status;
                }
            }
            goodEnd_ = i + length;
            i = goodEnd_;
            continue;
        }
        // Candidates: alignments used lately (code often returns to them),
        // and what the index proposes. The longest exact match wins.
        std::size_t length = 0;
        int64_t offset = 0;
        for (const int64_t recent : recent_) {
            const int64_t o = oldAt(i, recent);
            if (recent == offset_ || o < 0) {
                continue;
            }
            const std::size_t l =
                EqualPrefix(neu_.data + i, old.data + o,
                            std::min(n - i, old.size - static_cast<std::size_t>(o)));
            if (l > length) {
                length = l;
                offset = recent;
            }
        }
        const uint32_t candidate = index.find(neu_.data + i);
        if (candidate != OldIndex::kEmpty &&
            !(i < rejectedNewEnd && candidate >= rejectedOldStart && candidate < rejectedOldEnd)) {
            const std::size_t l = EqualPrefix(neu_.data + i, old.data + candidate,
                                              std::min(n - i, old.size - candidate));
            if (l > length) {
                length = l;
                offset = static_cast<int64_t>(old.base + candidate) -
                         static_cast<int64_t>(segment.base + i);
            }
        }
        if (length < kBlock) {
            ++i;
            continue;
        }
        if (length < countEqual(i, length, offset_) + kSwitchMargin) {
            rejectedOldStart = static_cast<std::size_t>(oldAt(i, offset));
            rejectedOldEnd = rejectedOldStart + length;
            rejectedNewEnd = i + length;
            ++i;
            continue;
        }
        if (Status status = emit(i, &offset); status != Status::ok) {
            return status;
        }
        remember(offset_);
        offset_ = offset;
        goodEnd_ = i + length;
        i = goodEnd_;
    }
    return emit(n, nullptr);
}

uint64_t OldWindowStart(uint64_t segmentStart, std::size_t segmentLength, uint64_t oldSize,
                        uint64_t newSize, std::size_t window) {
    if (oldSize <= window) {
        return 0;
    }
    // Centre the window on where the segment's middle sits proportionally in
    // the old version.
    const double middle =
        (static_cast<double>(segmentStart) + static_cast<double>(segmentLength) / 2) *
        static_cast<double>(oldSize) / static_cast<double>(newSize);
    const double start = std::clamp(middle - static_cast<double>(window) / 2, 0.0,
                                    static_cast<double>(oldSize - window));
    return static_cast<uint64_t>(start);
}

Status EncodeUnguarded(Source& oldVersion, Source& newVersion, Sink& delta,
                       const Progress& progress, const EncodeLimits& limits) {
    const uint64_t oldSize = oldVersion.size();
    const uint64_t newSize = newVersion.size();
    ChunkWriter out(delta, oldVersion, std::min(limits.sectionBytes, format::kMaxSectionBytes));
    if (Status status = out.writeHeader(oldSize, newSize); status != Status::ok) {
        return status;
    }
    const std::size_t windowSize =
        newSize == 0 ? 0 : static_cast<std::size_t>(std::min<uint64_t>(oldSize, limits.oldWindow));
    const std::size_t segmentSize =
        static_cast<std::size_t>(std::min<uint64_t>(newSize, limits.newSegment));
    std::vector<uint8_t> oldBytes(windowSize);
    std::vector<uint8_t> newBytes(segmentSize);
    OldIndex index;
    constexpr uint64_t kNotLoaded = std::numeric_limits<uint64_t>::max();
    uint64_t loadedStart = kNotLoaded;
    Matcher matcher(out, progress, newSize);
    for (uint64_t start = 0; start < newSize; start += segmentSize) {
        const auto length =
            static_cast<std::size_t>(std::min<uint64_t>(segmentSize, newSize - start));
        if (!newVersion.readAt(start, newBytes.data(), length)) {
            return Status::readFailed;
        }
        const uint64_t wanted = OldWindowStart(start, length, oldSize, newSize, windowSize);
        // Moving the window costs a read of it and a new index: do it only
        // once the segment has drifted a quarter of the window away.
        const bool drifted =
            loadedStart == kNotLoaded ||
            (wanted > loadedStart ? wanted - loadedStart : loadedStart - wanted) > windowSize / 4;
        const uint64_t oldStart = drifted ? wanted : loadedStart;
        const Window old{oldBytes.data(), oldStart, windowSize};
        if (drifted) {
            if (windowSize > 0 && !oldVersion.readAt(oldStart, oldBytes.data(), windowSize)) {
                return Status::readFailed;
            }
            index.build(old, limits.maxIndexSlots, limits.minIndexStride);
            loadedStart = oldStart;
        }
        if (Status status =
                matcher.matchSegment(old, Window{newBytes.data(), start, length}, index);
            status != Status::ok) {
            return status;
        }
    }
    if (progress && !progress(newSize, newSize)) {
        return Status::writeFailed;
    }
    return out.finish();
}

} // namespace

EncodeLimits EncodeLimits::ForThisProcess() {
    if constexpr (sizeof(void*) >= 8) {
        return EncodeLimits{std::size_t{16} << 20, std::size_t{1} << 30, std::size_t{1} << 25, 2,
                            format::kMaxSectionBytes};
    } else {
        // Leaves room in a 2 GiB address space for the caller and for
        // fragmentation.
        return EncodeLimits{std::size_t{16} << 20, std::size_t{256} << 20, std::size_t{1} << 24, 2,
                            format::kMaxSectionBytes};
    }
}

Status EncodeWithLimits(Source& oldVersion, Source& newVersion, Sink& delta,
                        const Progress& progress, const EncodeLimits& limits) {
    try {
        return EncodeUnguarded(oldVersion, newVersion, delta, progress, limits);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
}

Status Encode(Source& oldVersion, Source& newVersion, Sink& delta, const Progress& progress) {
    return EncodeWithLimits(oldVersion, newVersion, delta, progress,
                            EncodeLimits::ForThisProcess());
}

} // namespace delta
