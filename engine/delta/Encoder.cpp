// Matching: the old window is indexed by a hash of 8-byte blocks sampled at a
// stride; the new segment is scanned byte by byte. The scan keeps a current
// alignment (old position minus new position) and follows it as long as it
// matches; where it stops matching, the index proposes another alignment,
// taken only if it matches clearly more bytes than the current one would,
// exactly or, for a nearby one, approximately over the next bytes (records
// of a table that moved by a few bytes match their old place with a changed
// field in each, and the same fields of the old neighbour without it).
// Each alignment is extended forwards and backwards approximately (keeping a
// prefix where matches outnumber mismatches), because recompiled code matches
// its old version with scattered differences that code well as byte-wise
// differences. What no alignment covers is stored as literal bytes.
//
// A segment is matched in pieces of fixed size on all threads at once, each
// piece by a matcher of its own that records what it found; the records are
// then written in order. The pieces do not depend on the number of threads,
// so neither does the stream.
#include "engine/delta/Encoder.h"

#include "engine/delta/ByteCompare.h"
#include "engine/delta/ChunkWriter.h"
#include "engine/delta/Workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace delta {

namespace {

constexpr std::size_t kBlock = 8;
// A proposed alignment must beat the current one by this many matching bytes.
// A small file, matched under both approximate shifts below, takes a wider
// margin: measured on rebuilt executables, 10 against 8 made grub, curl and
// systemd-boot 0.3-1.8 % smaller, and 15 MB of qemu 0.3 %; the whole of
// qemu, matched under one shift, came out 0.5 % larger with it.
constexpr std::size_t kSwitchMargin = 8;
constexpr std::size_t kSmallFileSwitchMargin = 10;
// An alignment the index proposes more than kNearShift bytes away from the
// current one is taken only for a match of at least kFarMatch bytes: a
// shorter one costs two long seeks (there and back) for less than it saves.
constexpr uint64_t kNearShift = 512;
constexpr std::size_t kFarMatch = 24;
// After this many bytes that the current alignment fails to match, finding it
// again starts a new entry rather than coding the gap as differences.
constexpr std::size_t kReanchorGap = 32;
// Approximate extension stops once its score falls this far below its best.
constexpr int64_t kExtensionGiveUp = 256;
// An alignment at most an approximate shift (kNarrowShift, or kWideShift)
// bytes from the current one that exact matching turned down is taken all the
// same when over the next kCompareSpan bytes it scores (matches minus
// mismatches, at its best prefix) kApproximateMargin more than the current
// one. Measured on rebuilt executables and libraries: 1-20 % smaller with
// the narrow shift; the wide one made some 7-12 % smaller still, others up to
// 6 % larger. No cheap measure of the matches tells which ahead of packing,
// so a small file is matched and packed under both at once, and the smaller
// stream is kept: a quick packing of each to rank them, then a full one of
// the smaller, took the time of two packings one after the other.
constexpr uint64_t kNarrowShift = 128;
constexpr uint64_t kWideShift = 512;
constexpr std::size_t kCompareSpan = 256;
constexpr int64_t kApproximateMargin = 16;
// Where no alignment matches, the scan looks up every position in the index
// and then the old bytes it names, each a cache miss that stalled it: the
// slot of the position kSlotAhead bytes on, and the old bytes of the one
// kCandidateAhead bytes on, are fetched ahead (grub's matching took a
// quarter less time).
constexpr std::size_t kSlotAhead = 32;
constexpr std::size_t kCandidateAhead = 16;

// How one encoding matches: the approximate shift it accepts, and the margin
// by which a proposed alignment must beat the current one.
struct MatchSettings {
    uint64_t approximateShift;
    std::size_t switchMargin;
};

struct Window {
    const uint8_t* data;
    uint64_t base;
    std::size_t size;
};

// A buffer of `count` elements set to `value`, its pages first touched on
// `threads` threads: on one, faulting in and clearing a window of a GiB took
// longer than indexing it.
template <typename T>
std::unique_ptr<T[]> FilledOnThreads(std::size_t count, T value, std::size_t threads) {
    std::unique_ptr<T[]> buffer(new T[count]);
    constexpr std::size_t kStretch = (std::size_t{4} << 20) / sizeof(T);
    RunOnWorkers(threads, (count + kStretch - 1) / kStretch, [&](std::size_t part) {
        const std::size_t from = part * kStretch;
        std::fill_n(buffer.get() + from, std::min(kStretch, count - from), value);
    });
    return buffer;
}

class OldIndex {
public:
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
    static constexpr std::size_t kMaxLoad = 4;

    void build(const Window& old, std::size_t maxSlots, std::size_t minStride,
               std::size_t threads) {
        const std::size_t positions = old.size >= kBlock ? old.size - kBlock + 1 : 0;
        // Two bytes of index per byte of the old window, so that the whole
        // encoder stays within a few times the old version's size; a fuller
        // table keeps the first of the positions that share a slot.
        const std::size_t slots = std::clamp<std::size_t>(
            std::bit_floor(std::max<std::size_t>(old.size / 2, 1)), 16, maxSlots);
        stride_ = std::max(minStride, (positions + kMaxLoad * slots - 1) / (kMaxLoad * slots));
        shift_ = 64 - std::countr_zero(slots);
        slots_.reset();
        slots_ = FilledOnThreads(slots, kEmpty, threads);
        // The first position wins: in a run of repeats it gives the longest
        // match. Threads take stretches of positions and keep the smallest.
        const std::size_t samples = (positions + stride_ - 1) / stride_;
        const std::size_t stretch =
            std::max<std::size_t>(samples / std::max<std::size_t>(threads, 1), 1 << 16);
        RunOnWorkers(threads, (samples + stretch - 1) / stretch, [&](std::size_t part) {
            const std::size_t end = std::min(samples, (part + 1) * stretch) * stride_;
            insertStretch(old, part * stretch * stride_, std::min(end, positions));
        });
    }

    uint32_t find(const uint8_t* block) const { return slots_[slot(block)]; }
    void prefetchSlot(const uint8_t* block) const { __builtin_prefetch(&slots_[slot(block)]); }
    void release() { slots_.reset(); }

private:
    std::size_t slot(const uint8_t* block) const {
        return static_cast<std::size_t>((Load64(block) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    // Inserts the sampled positions from `from` to `end`. The slots of a
    // batch are fetched ahead of their updates: an update of a slot not in
    // the cache waited for it alone, the atomic keeping others from overlapping.
    void insertStretch(const Window& old, std::size_t from, std::size_t end) {
        constexpr std::size_t kBatch = 32;
        std::array<std::size_t, kBatch> batch{};
        for (std::size_t first = from; first < end; first += kBatch * stride_) {
            const std::size_t count = std::min(kBatch, (end - first + stride_ - 1) / stride_);
            for (std::size_t k = 0; k < count; ++k) {
                batch[k] = slot(old.data + first + k * stride_);
                __builtin_prefetch(&slots_[batch[k]], 1);
            }
            for (std::size_t k = 0; k < count; ++k) {
                const auto p = static_cast<uint32_t>(first + k * stride_);
                std::atomic_ref<uint32_t> entry(slots_[batch[k]]);
                uint32_t held = entry.load(std::memory_order_relaxed);
                while (p < held &&
                       !entry.compare_exchange_weak(held, p, std::memory_order_relaxed)) {
                }
            }
        }
    }

    std::unique_ptr<uint32_t[]> slots_;
    std::size_t stride_ = 1;
    int shift_ = 60;
};

// What a matcher found, in order: ranges of the new version made from the
// old window plus differences, and literal ranges.
struct Match {
    uint64_t oldOffset; // of a diff range; unused for literals
    const uint8_t* oldBytes;
    const uint8_t* newBytes;
    std::size_t length;
};

class Matcher {
public:
    Matcher(std::vector<Match>& out, const MatchSettings& settings)
        : out_(out), approximateShift_(settings.approximateShift),
          switchMargin_(settings.switchMargin) {}

    // Starts under `expected`, the alignment the piece is expected to have.
    void matchSegment(const Window& old, const Window& segment, const OldIndex& index,
                      int64_t expected);
    // The alignment in force at the end.
    int64_t alignment() const { return offset_; }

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
    int64_t prefixScore(std::size_t from, std::size_t to, int64_t offset) const;
    bool approximatelyBetter(std::size_t i, int64_t offset) const;
    void emit(std::size_t next, const int64_t* nextOffset);
    void remember(int64_t offset) {
        std::rotate(recent_.begin(), recent_.end() - 1, recent_.end());
        recent_[0] = offset;
    }

    std::vector<Match>& out_;
    uint64_t approximateShift_;
    std::size_t switchMargin_;
    Window old_{};
    Window neu_{};
    int64_t offset_ = 0; // current alignment: old position minus new position
    std::array<int64_t, 4> recent_{};
    std::size_t pending_ = 0; // start of the new bytes not yet written
    std::size_t goodEnd_ = 0; // end of the last exact match under offset_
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

// The best score, matches minus mismatches, of a prefix of the new bytes
// from..to under `offset`.
int64_t Matcher::prefixScore(std::size_t from, std::size_t to, int64_t offset) const {
    const int64_t o = oldAt(from, offset);
    if (o < 0 || from >= to) {
        return 0;
    }
    const std::size_t avail = std::min(to - from, old_.size - static_cast<std::size_t>(o));
    const uint8_t* a = neu_.data + from;
    const uint8_t* b = old_.data + o;
    int64_t score = 0, best = 0;
    for (std::size_t k = 0; k < avail; ++k) {
        score += a[k] == b[k] ? 1 : -1;
        best = std::max(best, score);
    }
    return best;
}

bool Matcher::approximatelyBetter(std::size_t i, int64_t offset) const {
    const auto shift =
        static_cast<uint64_t>(offset > offset_ ? offset - offset_ : offset_ - offset);
    if (shift > approximateShift_) {
        return false;
    }
    const std::size_t to = std::min(neu_.size, i + kCompareSpan);
    return prefixScore(i, to, offset) >= prefixScore(i, to, offset_) + kApproximateMargin;
}

std::size_t Matcher::countEqual(std::size_t from, std::size_t length, int64_t offset) const {
    const int64_t o = oldAt(from, offset);
    if (o < 0) {
        return 0;
    }
    const std::size_t avail = std::min(length, old_.size - static_cast<std::size_t>(o));
    return CountEqual(neu_.data + from, old_.data + o, avail);
}

// Records the new bytes from pending_ up to `next`, where an alignment of
// `nextOffset` (if any) takes over.
void Matcher::emit(std::size_t next, const int64_t* nextOffset) {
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
        out_.push_back(
            {old_.base + static_cast<uint64_t>(o), old_.data + o, neu_.data + pending_, lengthF});
    }
    const std::size_t extraStart = pending_ + lengthF;
    const std::size_t extraEnd = next - lengthB;
    if (extraEnd > extraStart) {
        out_.push_back({0, nullptr, neu_.data + extraStart, extraEnd - extraStart});
    }
    pending_ = extraEnd;
}

void Matcher::matchSegment(const Window& old, const Window& segment, const OldIndex& index,
                           int64_t expected) {
    old_ = old;
    neu_ = segment;
    offset_ = expected;
    pending_ = 0;
    goodEnd_ = 0;
    const std::size_t n = segment.size;
    // The last alignment the index proposed and the scan turned down, so that
    // its neighbours are not tried again one byte later.
    std::size_t rejectedOldStart = 0, rejectedOldEnd = 0, rejectedNewEnd = 0;
    std::size_t i = 0;
    while (i + kBlock <= n) {
        const int64_t current = oldAt(i, offset_);
        if (current >= 0 && static_cast<std::size_t>(current) + kBlock <= old.size &&
            Load64(neu_.data + i) == Load64(old.data + current)) {
            const std::size_t length =
                EqualPrefix(neu_.data + i, old.data + current,
                            std::min(n - i, old.size - static_cast<std::size_t>(current)));
            if (i > goodEnd_ + kReanchorGap) {
                emit(i, &offset_);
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
        if (i + kSlotAhead + kBlock <= n) {
            index.prefetchSlot(neu_.data + i + kSlotAhead);
            const uint32_t ahead = index.find(neu_.data + i + kCandidateAhead);
            if (ahead != OldIndex::kEmpty) {
                __builtin_prefetch(old.data + ahead);
            }
        }
        const uint32_t candidate = index.find(neu_.data + i);
        if (candidate != OldIndex::kEmpty &&
            !(i < rejectedNewEnd && candidate >= rejectedOldStart && candidate < rejectedOldEnd)) {
            const std::size_t l = EqualPrefix(neu_.data + i, old.data + candidate,
                                              std::min(n - i, old.size - candidate));
            const int64_t proposed =
                static_cast<int64_t>(old.base + candidate) - static_cast<int64_t>(segment.base + i);
            const auto shift =
                static_cast<uint64_t>(proposed > offset_ ? proposed - offset_ : offset_ - proposed);
            if (l > length && (shift <= kNearShift || l >= kFarMatch)) {
                length = l;
                offset = proposed;
            }
        }
        if (length < kBlock) {
            ++i;
            continue;
        }
        if (length < countEqual(i, length, offset_) + switchMargin_ &&
            !approximatelyBetter(i, offset)) {
            rejectedOldStart = static_cast<std::size_t>(oldAt(i, offset));
            rejectedOldEnd = rejectedOldStart + length;
            rejectedNewEnd = i + length;
            ++i;
            continue;
        }
        emit(i, &offset);
        remember(offset_);
        offset_ = offset;
        goodEnd_ = i + length;
        i = goodEnd_;
    }
    emit(n, nullptr);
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

// The alignment a piece starting at new position `n` has when the versions
// correspond proportionally.
int64_t ProportionalOffset(uint64_t n, uint64_t oldSize, uint64_t newSize) {
    const double old = static_cast<double>(n) * static_cast<double>(oldSize) /
                       static_cast<double>(std::max<uint64_t>(newSize, 1));
    return static_cast<int64_t>(old) - static_cast<int64_t>(n);
}

struct Piece {
    int64_t expected = 0;  // the alignment it was matched from
    int64_t alignment = 0; // the alignment at its end
    std::vector<Match> matches;
};

std::size_t LiteralBytes(const Piece& piece) {
    std::size_t bytes = 0;
    for (const Match& match : piece.matches) {
        bytes += match.oldBytes ? 0 : match.length;
    }
    return bytes;
}

void MatchPiece(const Window& old, const Window& segment, const OldIndex& index,
                std::size_t pieceBytes, const MatchSettings& settings, std::size_t p,
                Piece& piece) {
    const std::size_t from = p * pieceBytes;
    const Window bytes{segment.data + from, segment.base + from,
                       std::min(pieceBytes, segment.size - from)};
    piece.matches.clear();
    Matcher matcher(piece.matches, settings);
    matcher.matchSegment(old, bytes, index, piece.expected);
    piece.alignment = matcher.alignment();
}

// One encoding of the new version: its matching and the stream it writes.
struct Encoding {
    MatchSettings settings;
    ChunkWriter& out;
    int64_t carried = 0; // the alignment at the end of the last segment
    std::vector<Piece> pieces;
};

// Matches the pieces of `segment` for every encoding on all threads, each
// piece from the alignment it has if the versions correspond
// proportionally. A piece that then starts with literal bytes is matched
// again from the alignment its predecessor ended with, as one matcher going
// through would have done: changes dense enough to leave no 8 equal bytes
// are found only so.
void MatchPieces(const Window& old, const Window& segment, const OldIndex& index, uint64_t oldSize,
                 uint64_t newSize, const EncodeLimits& limits, std::vector<Encoding>& encodings) {
    const std::size_t pieceBytes = std::max<std::size_t>(limits.pieceBytes, kBlock);
    const std::size_t count = (segment.size + pieceBytes - 1) / pieceBytes;
    for (Encoding& encoding : encodings) {
        encoding.pieces.assign(count, {});
        for (std::size_t p = 0; p < count; ++p) {
            encoding.pieces[p].expected =
                ProportionalOffset(segment.base + p * pieceBytes, oldSize, newSize);
        }
    }
    RunOnWorkers(limits.threads, count * encodings.size(), [&](std::size_t task) {
        Encoding& encoding = encodings[task / count];
        const std::size_t p = task % count;
        MatchPiece(old, segment, index, pieceBytes, encoding.settings, p, encoding.pieces[p]);
    });
    for (Encoding& encoding : encodings) {
        for (std::size_t p = 0; p < count; ++p) {
            Piece& piece = encoding.pieces[p];
            const bool startsLiteral = piece.matches.empty() || !piece.matches.front().oldBytes;
            if (startsLiteral && piece.expected != encoding.carried) {
                Piece again;
                again.expected = encoding.carried;
                MatchPiece(old, segment, index, pieceBytes, encoding.settings, p, again);
                if (LiteralBytes(again) < LiteralBytes(piece)) {
                    piece = std::move(again);
                }
            }
            encoding.carried = piece.alignment;
        }
    }
}

Status WritePiece(const Piece& piece, ChunkWriter& out) {
    for (const Match& match : piece.matches) {
        const Status status = match.oldBytes ? out.addDiff(match.oldOffset, match.oldBytes,
                                                           match.newBytes, match.length)
                                             : out.addExtra(match.newBytes, match.length);
        if (status != Status::ok) {
            return status;
        }
    }
    return Status::ok;
}

Status FinishAll(std::vector<Encoding>& encodings) {
    for (Encoding& encoding : encodings) {
        if (Status status = encoding.out.closeLast(); status != Status::ok) {
            return status;
        }
    }
    for (Encoding& encoding : encodings) {
        if (Status status = encoding.out.finish(); status != Status::ok) {
            return status;
        }
    }
    return Status::ok;
}

// Encodes the new version once for each encoding, reading each version once
// and indexing each old window once for all.
Status EncodeUnguarded(Source& oldVersion, Source& newVersion, const Progress& progress,
                       const EncodeLimits& limits, std::vector<Encoding>& encodings) {
    const uint64_t oldSize = oldVersion.size();
    const uint64_t newSize = newVersion.size();
    for (Encoding& encoding : encodings) {
        if (Status status = encoding.out.writeHeader(oldSize, newSize); status != Status::ok) {
            return status;
        }
    }
    const std::size_t windowSize =
        newSize == 0 ? 0 : static_cast<std::size_t>(std::min<uint64_t>(oldSize, limits.oldWindow));
    const std::size_t segmentSize =
        static_cast<std::size_t>(std::min<uint64_t>(newSize, limits.newSegment));
    const std::unique_ptr<uint8_t[]> oldBytes =
        FilledOnThreads<uint8_t>(windowSize, 0, limits.threads);
    // The first segment of the new version is read while the old window is
    // read and indexed, so that the reading is not alone on one core. (Each
    // later one read while the one before was matched took another segment
    // of memory: lo's build reached the old file's size plus 256 MiB.)
    const std::unique_ptr<uint8_t[]> newBytes(new uint8_t[segmentSize]);
    bool firstRead = false;
    std::optional<Background> readingFirst;
    if (newSize > 0) {
        readingFirst.emplace([&newVersion, &firstRead, &newBytes, segmentSize] {
            firstRead = newVersion.readAt(0, newBytes.get(), segmentSize);
        });
    }
    OldIndex index;
    constexpr uint64_t kNotLoaded = std::numeric_limits<uint64_t>::max();
    uint64_t loadedStart = kNotLoaded;
    for (uint64_t start = 0; start < newSize; start += segmentSize) {
        const auto length =
            static_cast<std::size_t>(std::min<uint64_t>(segmentSize, newSize - start));
        if (start > 0 && !newVersion.readAt(start, newBytes.get(), length)) {
            return Status::readFailed;
        }
        const uint64_t wanted = OldWindowStart(start, length, oldSize, newSize, windowSize);
        // Moving the window costs a read of it and a new index: do it only
        // once the segment has drifted a quarter of the window away.
        const bool drifted =
            loadedStart == kNotLoaded ||
            (wanted > loadedStart ? wanted - loadedStart : loadedStart - wanted) > windowSize / 4;
        const uint64_t oldStart = drifted ? wanted : loadedStart;
        const Window old{oldBytes.get(), oldStart, windowSize};
        if (drifted) {
            if (windowSize > 0 && !oldVersion.readAt(oldStart, oldBytes.get(), windowSize)) {
                return Status::readFailed;
            }
            index.build(old, limits.maxIndexSlots, limits.minIndexStride, limits.threads);
            loadedStart = oldStart;
        }
        if (readingFirst) {
            readingFirst->wait();
            readingFirst.reset();
            if (!firstRead) {
                return Status::readFailed;
            }
        }
        MatchPieces(old, Window{newBytes.get(), start, length}, index, oldSize, newSize, limits,
                    encodings);
        if (start + length == newSize) {
            index.release(); // the last chunks pack without it
        }
        const std::size_t pieceBytes = std::max<std::size_t>(limits.pieceBytes, kBlock);
        for (std::size_t p = 0; p * pieceBytes < length; ++p) {
            for (const Encoding& encoding : encodings) {
                if (Status status = WritePiece(encoding.pieces[p], encoding.out);
                    status != Status::ok) {
                    return status;
                }
            }
            const uint64_t done = start + std::min(length, (p + 1) * pieceBytes);
            if (progress && !progress(done, newSize)) {
                return Status::writeFailed;
            }
        }
    }
    if (progress && !progress(newSize, newSize)) {
        return Status::writeFailed;
    }
    return FinishAll(encodings);
}

// A version matched whole against the whole old one is matched in smaller
// pieces, on more cores: a piece that starts from a wrong alignment is
// matched again from the one the piece before it ended at, which the whole
// old version at hand makes right. Grub's 4 MB image builds 12 % faster
// than in pieces of 4 MiB, its patch 16 bytes larger.
constexpr std::size_t kWholeFilePieceBytes = std::size_t{256} << 10;

// Matches under both approximate shifts, packs both, and writes the one that
// packed smaller.
Status EncodeSmallerOfBoth(Source& oldVersion, Source& newVersion, Sink& delta,
                           const Progress& progress, const EncodeLimits& limits) {
    const std::size_t sectionBytes = std::min(limits.sectionBytes, format::kMaxSectionBytes);
    std::vector<MemorySink> streams(2);
    ChunkWriter narrow(streams[0], oldVersion, sectionBytes, limits.chunksInFlight);
    ChunkWriter wide(streams[1], oldVersion, sectionBytes, limits.chunksInFlight);
    std::vector<Encoding> encodings{{{kNarrowShift, kSmallFileSwitchMargin}, narrow, 0, {}},
                                    {{kWideShift, kSmallFileSwitchMargin}, wide, 0, {}}};
    EncodeLimits wholeFile = limits;
    wholeFile.pieceBytes = std::min(limits.pieceBytes, kWholeFilePieceBytes);
    if (Status status = EncodeUnguarded(oldVersion, newVersion, progress, wholeFile, encodings);
        status != Status::ok) {
        return status;
    }
    const std::vector<uint8_t>& smaller =
        streams[1].bytes.size() < streams[0].bytes.size() ? streams[1].bytes : streams[0].bytes;
    return delta.write(smaller.data(), smaller.size()) ? Status::ok : Status::writeFailed;
}

Status EncodeNarrow(Source& oldVersion, Source& newVersion, Sink& delta, const Progress& progress,
                    const EncodeLimits& limits) {
    ChunkWriter out(delta, oldVersion, std::min(limits.sectionBytes, format::kMaxSectionBytes),
                    limits.chunksInFlight);
    std::vector<Encoding> encodings{{{kNarrowShift, kSwitchMargin}, out, 0, {}}};
    return EncodeUnguarded(oldVersion, newVersion, progress, limits, encodings);
}

} // namespace

EncodeLimits EncodeLimits::ForThisProcess() {
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64);
    // Sections of 1 MiB: chunks enough to pack on every core, for 0.1-0.5 %
    // of the size (against 4 MiB).
    constexpr std::size_t kSectionBytes = std::size_t{1} << 20;
    EncodeLimits limits{std::size_t{32} << 20, std::size_t{1} << 30,
                        std::size_t{1} << 25,  2,
                        kSectionBytes,         cores,
                        std::size_t{4} << 20,  std::min<std::size_t>(cores, 3)};
    // Up to 16 MiB, the second encoding on cores the first leaves idle costs
    // no wall time; larger files keep all cores busy with one.
    limits.bothShiftsUpTo = std::size_t{16} << 20;
    if constexpr (sizeof(void*) < 8) {
        // Leaves room in a 2 GiB address space for the caller and for
        // fragmentation.
        limits.newSegment = std::size_t{16} << 20;
        limits.oldWindow = std::size_t{256} << 20;
        limits.maxIndexSlots = std::size_t{1} << 24;
        limits.chunksInFlight = 2;
    }
    return limits;
}

Status EncodeWithLimits(Source& oldVersion, Source& newVersion, Sink& delta,
                        const Progress& progress, const EncodeLimits& limits) {
    // A small version is matched as one segment against the whole old one.
    const uint64_t smallUpTo =
        std::min({limits.bothShiftsUpTo, limits.newSegment, limits.oldWindow});
    const bool small = oldVersion.size() <= smallUpTo && newVersion.size() <= smallUpTo;
    try {
        return small ? EncodeSmallerOfBoth(oldVersion, newVersion, delta, progress, limits)
                     : EncodeNarrow(oldVersion, newVersion, delta, progress, limits);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
}

Status Encode(Source& oldVersion, Source& newVersion, Sink& delta, const Progress& progress) {
    return EncodeWithLimits(oldVersion, newVersion, delta, progress,
                            EncodeLimits::ForThisProcess());
}

} // namespace delta
