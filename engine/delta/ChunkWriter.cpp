#include "engine/delta/ChunkWriter.h"

#include "engine/delta/ByteCompare.h"
#include "engine/delta/Sections.h"

#include <algorithm>
#include <cstring>

namespace delta {

namespace {

using format::kMaxVarint;
// The three varints of a control entry: seek, difference length and literal length with its text
// bit.
constexpr std::size_t kMaxEntryBytes = 3 * kMaxVarint;
// Literal bytes close a chunk only at four times the others' length, up to
// the format's limit: LZMA finds more repeats in a longer section (the
// 2 MB of literals of a synthetic 1 GiB pair packed 2.5 % smaller in one
// section than in 1 MiB ones), and only a version with that many literals
// packs fewer sections at a time for it.
constexpr std::size_t kLiteralSectionFactor = 4;
// Literal text is packed apart from the other literal bytes only when there
// is this much of it in a chunk: a few KiB of strings in machine code packed
// smaller with the code (0.05-0.3 % of rebuilt executables' patches), 160 KB
// of words in a synthetic pair's inserted data 3 % smaller apart.
constexpr std::size_t kTextApartBytes = std::size_t{64} << 10;

// A lone chunk that makes more than this spends far longer copying and
// adding bytes than unpacking its sections: the synthetic 128 MiB pair, one
// chunk, decoded in 0.050 s with its sections in parts against 0.039 s
// whole, its delta 0.6 % larger.
constexpr uint64_t kCutChunksUpTo = uint64_t{16} << 20;

// Counts groups of seven bits: 127 takes one byte, 128 takes two.
std::size_t VarintBytes(uint64_t value) {
    std::size_t bytes = 1;
    for (; value >= 0x80; value >>= 7) {
        ++bytes;
    }
    return bytes;
}

} // namespace

ChunkWriter::ChunkWriter(Sink& sink, Source& oldVersion, std::size_t sectionBytes,
                         std::size_t chunksInFlight)
    : sink_(sink), oldVersion_(oldVersion), sectionBytes_(std::max(sectionBytes, kMaxEntryBytes)),
      predictor_(oldVersion.size()), chunksInFlight_(std::max<std::size_t>(chunksInFlight, 1)) {}

Status ChunkWriter::write(const void* data, std::size_t length) {
    return sink_.write(data, length) ? Status::ok : Status::writeFailed;
}

Status ChunkWriter::writeHeader(uint64_t oldSize, uint64_t newSize) {
    std::vector<uint8_t> header(std::begin(format::kMagic), std::end(format::kMagic));
    header.push_back(format::kStreamVersion);
    format::PutVarint(header, oldSize);
    format::PutVarint(header, newSize);
    return write(header.data(), header.size());
}

std::size_t ChunkWriter::literalLimit() const {
    // The outer max matters when the format's cap is below sectionBytes_: literals then still get
    // as much as the other sections.
    return std::max(sectionBytes_,
                    std::min(kLiteralSectionFactor * sectionBytes_, format::kMaxSectionBytes));
}

std::size_t ChunkWriter::room(format::Section section) const {
    const bool literal = section == format::extra || section == format::text;
    const std::size_t limit = literal ? literalLimit() : sectionBytes_;
    // Control entries are written when the chunk closes, at most this long.
    const std::size_t used = section == format::control ? controlBytes_ : sections_[section].size();
    // Stops at 0 instead of wrapping: a limit of 100 with 103 bytes used gives 0.
    return limit - std::min(limit, used);
}

void ChunkWriter::putVarint(format::Section section, uint64_t value) {
    format::PutVarint(sections_[section], value);
}

void ChunkWriter::putRun(std::size_t equal, std::size_t different) {
    // Small counts of differing bytes share the varint with the equal count. From kRunEscape on,
    // the low bits hold the escape and a second varint the excess, so a count of exactly
    // kRunEscape is followed by 0.
    const uint64_t low = std::min<uint64_t>(different, format::kRunEscape);
    putVarint(format::runs, uint64_t{equal} << format::kRunBits | low);
    if (low == format::kRunEscape) {
        putVarint(format::runs, different - format::kRunEscape);
    }
}

Status ChunkWriter::openEntry(uint64_t oldStart) {
    // Space for the longest entry is secured before opening, so closeEntry() can add it to this
    // chunk without checking. No entry is open here, so the flush cuts nothing in two.
    if (room(format::control) < kMaxEntryBytes) {
        if (Status status = flushChunk(); status != Status::ok) {
            return status;
        }
    }
    entry_ = Entry{oldStart, 0, 0, format::extra, true};
    return Status::ok;
}

void ChunkWriter::closeEntry() {
    if (!entry_.open) {
        return;
    }
    entry_.open = false;
    // Equal bytes at the end need no count: the decoder takes the marker as all that is left of
    // the entry's difference length.
    if (trailingEqual_ > 0) {
        putVarint(format::runs, format::kRestEqual);
        trailingEqual_ = 0;
    }
    if (entry_.diffLength == 0 && entry_.extraLength == 0) {
        return; // its seek carries over to the next entry
    }
    // The unsigned subtraction may wrap, and the cast turns it into a negative seek: from 100 back
    // to 40 gives -60, which the decoder reads as an odd value of magnitude 60.
    const auto seek = static_cast<int64_t>(entry_.oldStart - committedOld_);
    const ControlEntry entry{format::ZigZag(seek), entry_.diffLength, entry_.extraLength,
                             entry_.literals == format::text};
    control_.push_back(entry);
    // The literal length is counted with its extra bit because settleLiterals() decides later
    // whether that bit is written.
    controlBytes_ += VarintBytes(entry.seek) + VarintBytes(entry.diffLength) +
                     VarintBytes(entry.extraLength << 1 | 1);
    // Literals do not move the decoder's old position, so extraLength is left out.
    committedOld_ = entry_.oldStart + entry_.diffLength;
}

Status ChunkWriter::splitEntry() {
    // Taken before closing, so the new entry continues at the old byte where this one stopped.
    // Since closeEntry() leaves committedOld_ there too, the new entry starts with a seek of 0
    // unless a later call moves it.
    const uint64_t oldCursor = entry_.oldStart + entry_.diffLength;
    closeEntry();
    if (Status status = flushChunk(); status != Status::ok) {
        return status;
    }
    return openEntry(oldCursor);
}

Status ChunkWriter::addDiff(uint64_t oldOffset, const uint8_t* oldBytes, const uint8_t* newBytes,
                            std::size_t length) {
    if (length == 0) {
        return Status::ok;
    }
    // An entry is one stretch of differences followed by literals, so differences that come after
    // literals, or that do not continue at the next old byte, need a new entry.
    if (entry_.open &&
        (entry_.extraLength > 0 || oldOffset != entry_.oldStart + entry_.diffLength)) {
        closeEntry();
    }
    if (!entry_.open) {
        if (Status status = openEntry(oldOffset); status != Status::ok) {
            return status;
        }
    }
    std::size_t pos = 0;
    while (pos < length) {
        // Room for a pair and the entry's closing kRestEqual.
        if (room(format::runs) < 2 * kMaxVarint + 1 || room(format::bytes) == 0) {
            // The entry's diffLength is brought up to date at the end of each pass, so the split
            // resumes exactly at pos.
            if (Status status = splitEntry(); status != Status::ok) {
                return status;
            }
        }
        const std::size_t equal = EqualPrefix(oldBytes + pos, newBytes + pos, length - pos);
        const std::size_t start = pos + equal;
        if (start == length) {
            // Written with the next pair of the entry, or as its rest.
            trailingEqual_ += equal;
            entry_.diffLength += equal;
            chunkOutput_ += equal;
            break;
        }
        // A run longer than the room left is cut here and goes on in the next chunk as a pair with
        // no equal bytes. The room is at least 1 and the bytes at start differ, so each pass
        // advances.
        const std::size_t limit = start + std::min(length - start, room(format::bytes));
        std::size_t end = start;
        while (end < limit && oldBytes[end] != newBytes[end]) {
            ++end;
        }
        // Equal bytes left over from an earlier call join this pair: 5 held back and 3 found now
        // are written as 8.
        putRun(trailingEqual_ + equal, end - start);
        trailingEqual_ = 0;
        if (Status status =
                putDifferences(newPosition_ + start, oldOffset + start, oldBytes + start,
                               newBytes + start, end - start, length - start);
            status != Status::ok) {
            return status;
        }
        entry_.diffLength += end - pos;
        chunkOutput_ += end - pos;
        pos = end;
    }
    newPosition_ += length;
    return Status::ok;
}

// The bytes of one run of differences; `oldAvailable` old bytes follow
// `oldBytes` in memory.
Status ChunkWriter::putDifferences(uint64_t newStart, uint64_t oldStart, const uint8_t* oldBytes,
                                   const uint8_t* newBytes, std::size_t length,
                                   std::size_t oldAvailable) {
    if (length == 0) {
        return Status::ok;
    }
    auto& out = sections_[format::bytes];
    std::size_t predicted = 0;
    if (predictor_.covers(oldStart)) {
        Predictor::Field old{};
        // The predictor needs a whole old field even for a run of one byte. Near the end of the
        // caller's range the missing bytes are read from the old version.
        if (oldAvailable >= old.size()) {
            std::memcpy(old.data(), oldBytes, old.size());
        } else if (!oldVersion_.readAt(oldStart, old.data(), old.size())) {
            return Status::readFailed;
        }
        const Predictor::Field guess = predictor_.predict(newStart, oldStart, old);
        predicted = std::min(length, old.size());
        Predictor::Field now = old;
        for (std::size_t i = 0; i < predicted; ++i) {
            // The difference wraps modulo 256 and the decoder's byte addition undoes it: a guess
            // of 0xFE for a new 0x02 stores 4.
            out.push_back(static_cast<uint8_t>(newBytes[i] - guess[i]));
            now[i] = newBytes[i];
        }
        // Bytes past the run keep their old values in now, as in the decoder; learning anything
        // else would make later predictions differ and corrupt the output.
        predictor_.learn(newStart, oldStart, old, now);
    }
    for (std::size_t i = predicted; i < length; ++i) {
        out.push_back(static_cast<uint8_t>(newBytes[i] - oldBytes[i]));
    }
    return Status::ok;
}

Status ChunkWriter::addExtra(const uint8_t* bytes, std::size_t length) {
    if (length == 0) {
        return Status::ok;
    }
    // Decided once for the whole range, so pieces split over several chunks go to the same kind of
    // section.
    const format::Section section = LooksLikeText(bytes, length) ? format::text : format::extra;
    // An entry can name one literal section only, so a change between text and other bytes starts
    // a new one.
    if (entry_.open && entry_.extraLength > 0 && entry_.literals != section) {
        closeEntry();
    }
    if (!entry_.open) {
        // Opening at the committed position gives a seek of 0, as literals need no old bytes.
        if (Status status = openEntry(committedOld_); status != Status::ok) {
            return status;
        }
    }
    entry_.literals = section;
    while (length > 0) {
        if (room(section) == 0) {
            if (Status status = splitEntry(); status != Status::ok) {
                return status;
            }
            // openEntry() resets the choice to extra, so it has to be set again after a split.
            entry_.literals = section;
        }
        const std::size_t piece = std::min(length, room(section));
        sections_[section].insert(sections_[section].end(), bytes, bytes + piece);
        entry_.extraLength += piece;
        chunkOutput_ += piece;
        newPosition_ += piece;
        bytes += piece;
        length -= piece;
    }
    return Status::ok;
}

// Puts a chunk's literal text back among the other literal bytes, in the
// order of the entries, unless it is large enough to pack better apart; then
// writes the control entries, with the bit that tells the two apart only
// when the text section is not empty.
void ChunkWriter::settleLiterals() {
    std::vector<uint8_t>& extra = sections_[format::extra];
    std::vector<uint8_t>& text = sections_[format::text];
    // Merging is also skipped when the two together would pass the limit for one literal section.
    if (!text.empty() && text.size() < kTextApartBytes &&
        extra.size() + text.size() <= literalLimit()) {
        std::vector<uint8_t> merged;
        merged.reserve(extra.size() + text.size());
        // Read positions in extra and text. Entries of 10 extra, 5 text and 3 extra bytes merge as
        // extra 0-9, text 0-4, extra 10-12, the order in which the decoder consumes them.
        std::array<std::size_t, 2> taken{};
        for (ControlEntry& entry : control_) {
            const std::vector<uint8_t>& from = entry.text ? text : extra;
            std::size_t& at = taken[entry.text ? 1 : 0];
            // Within the chunk's literal bytes, so within a size_t.
            const auto length = static_cast<std::size_t>(entry.extraLength);
            merged.insert(merged.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                          from.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
            entry.text = false;
        }
        extra = std::move(merged);
        text.clear();
    }
    // The decoder tells the two layouts apart by the length of the text section alone, so this
    // must match what is left in it.
    const bool apart = !text.empty();
    for (const ControlEntry& entry : control_) {
        putVarint(format::control, entry.seek);
        putVarint(format::control, entry.diffLength);
        putVarint(format::control,
                  apart ? entry.extraLength << 1 | (entry.text ? 1 : 0) : entry.extraLength);
    }
    control_.clear();
    controlBytes_ = 0;
}

Status ChunkWriter::flushChunk(bool last) {
    if (chunkOutput_ == 0) {
        return Status::ok;
    }
    // The only chunk of a stream is all the decoder has to unpack at once:
    // its large sections are cut in parts, which it unpacks side by side.
    // Further chunks are unpacked while the ones before them are applied.
    const bool mayCut = last && !flushedAny_ && chunkOutput_ <= kCutChunksUpTo;
    flushedAny_ = true;
    settleLiterals();
    auto chunk = std::make_unique<ClosedChunk>();
    chunk->output = chunkOutput_;
    chunk->packing.reserve(format::kSectionCount);
    for (std::size_t s = 0; s < format::kSectionCount; ++s) {
        chunk->raw[s] = std::move(sections_[s]);
        sections_[s].clear();
        const std::vector<uint8_t>* raw = &chunk->raw[s];
        PackedSection* packed = &chunk->packed[s];
        packed->ok = raw->empty();
        if (!raw->empty()) {
            const auto section = static_cast<format::Section>(s);
            chunk->packing.emplace_back([raw, packed, section, mayCut] {
                packed->ok = PackSection(section, raw->data(), raw->size(), packed->bytes, mayCut);
            });
        }
    }
    chunkOutput_ = 0;
    closed_.push_back(std::move(chunk));
    return closed_.size() >= chunksInFlight_ ? writeOldest() : Status::ok;
}

Status ChunkWriter::writeOldest() {
    std::unique_ptr<ClosedChunk> chunk = std::move(closed_.front());
    closed_.pop_front();
    std::vector<uint8_t> header;
    format::PutVarint(header, chunk->output);
    // The tasks write ok and bytes, so neither may be read before they are done.
    for (Background& packing : chunk->packing) {
        packing.wait();
    }
    const std::array<PackedSection, format::kSectionCount>& packed = chunk->packed;
    for (std::size_t s = 0; s < format::kSectionCount; ++s) {
        if (!packed[s].ok) {
            return Status::outOfMemory;
        }
        // All lengths come before any packed bytes, and an empty section has only its raw length
        // of 0, as ChunkReadAhead::read() expects.
        format::PutVarint(header, chunk->raw[s].size());
        if (!chunk->raw[s].empty()) {
            format::PutVarint(header, packed[s].bytes.size());
        }
    }
    if (Status status = write(header.data(), header.size()); status != Status::ok) {
        return status;
    }
    for (const PackedSection& section : packed) {
        if (Status status = write(section.bytes.data(), section.bytes.size());
            status != Status::ok) {
            return status;
        }
    }
    return Status::ok;
}

Status ChunkWriter::closeLast() {
    closeEntry();
    return flushChunk(true);
}

Status ChunkWriter::finish() {
    if (Status status = closeLast(); status != Status::ok) {
        return status;
    }
    while (!closed_.empty()) {
        if (Status status = writeOldest(); status != Status::ok) {
            return status;
        }
    }
    // As a varint this is a chunk output of 0, which the reader takes as the end marker.
    const unsigned char end = 0;
    return write(&end, sizeof end);
}

} // namespace delta
