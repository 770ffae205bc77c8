#include "engine/delta/ChunkWriter.h"

#include "engine/delta/ByteCompare.h"
#include "engine/delta/Sections.h"

#include <algorithm>
#include <cstring>

namespace delta {

namespace {

using format::kMaxVarint;
constexpr std::size_t kMaxEntryBytes = 3 * kMaxVarint;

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

std::size_t ChunkWriter::room(format::Section section) const {
    return sectionBytes_ - std::min(sectionBytes_, sections_[section].size());
}

void ChunkWriter::putVarint(format::Section section, uint64_t value) {
    format::PutVarint(sections_[section], value);
}

void ChunkWriter::putRun(std::size_t equal, std::size_t different) {
    const uint64_t low = std::min<uint64_t>(different, format::kRunEscape);
    putVarint(format::runs, uint64_t{equal} << format::kRunBits | low);
    if (low == format::kRunEscape) {
        putVarint(format::runs, different - format::kRunEscape);
    }
}

Status ChunkWriter::openEntry(uint64_t oldStart) {
    if (room(format::control) < kMaxEntryBytes) {
        if (Status status = flushChunk(); status != Status::ok) {
            return status;
        }
    }
    entry_ = Entry{oldStart, 0, 0, true};
    return Status::ok;
}

void ChunkWriter::closeEntry() {
    if (!entry_.open) {
        return;
    }
    entry_.open = false;
    if (entry_.diffLength == 0 && entry_.extraLength == 0) {
        return; // its seek carries over to the next entry
    }
    const auto seek = static_cast<int64_t>(entry_.oldStart - committedOld_);
    putVarint(format::control, format::ZigZag(seek));
    putVarint(format::control, entry_.diffLength);
    putVarint(format::control, entry_.extraLength);
    committedOld_ = entry_.oldStart + entry_.diffLength;
}

Status ChunkWriter::splitEntry() {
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
        if (room(format::runs) < 2 * kMaxVarint || room(format::bytes) == 0) {
            if (Status status = splitEntry(); status != Status::ok) {
                return status;
            }
        }
        const std::size_t equal = EqualPrefix(oldBytes + pos, newBytes + pos, length - pos);
        const std::size_t start = pos + equal;
        const std::size_t limit = start + std::min(length - start, room(format::bytes));
        std::size_t end = start;
        while (end < limit && oldBytes[end] != newBytes[end]) {
            ++end;
        }
        putRun(equal, end - start);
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
        if (oldAvailable >= old.size()) {
            std::memcpy(old.data(), oldBytes, old.size());
        } else if (!oldVersion_.readAt(oldStart, old.data(), old.size())) {
            return Status::readFailed;
        }
        const Predictor::Field guess = predictor_.predict(newStart, oldStart, old);
        predicted = std::min(length, old.size());
        Predictor::Field now = old;
        for (std::size_t i = 0; i < predicted; ++i) {
            out.push_back(static_cast<uint8_t>(newBytes[i] - guess[i]));
            now[i] = newBytes[i];
        }
        predictor_.learn(newStart, oldStart, old, now);
    }
    for (std::size_t i = predicted; i < length; ++i) {
        out.push_back(static_cast<uint8_t>(newBytes[i] - oldBytes[i]));
    }
    return Status::ok;
}

Status ChunkWriter::addExtra(const uint8_t* bytes, std::size_t length) {
    if (!entry_.open && length > 0) {
        if (Status status = openEntry(committedOld_); status != Status::ok) {
            return status;
        }
    }
    while (length > 0) {
        if (room(format::extra) == 0) {
            if (Status status = splitEntry(); status != Status::ok) {
                return status;
            }
        }
        const std::size_t piece = std::min(length, room(format::extra));
        sections_[format::extra].insert(sections_[format::extra].end(), bytes, bytes + piece);
        entry_.extraLength += piece;
        chunkOutput_ += piece;
        newPosition_ += piece;
        bytes += piece;
        length -= piece;
    }
    return Status::ok;
}

Status ChunkWriter::flushChunk() {
    if (chunkOutput_ == 0) {
        return Status::ok;
    }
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
            chunk->packing.emplace_back([raw, packed, section] {
                packed->ok = PackSection(section, raw->data(), raw->size(), packed->bytes);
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
    for (Background& packing : chunk->packing) {
        packing.wait();
    }
    const std::array<PackedSection, format::kSectionCount>& packed = chunk->packed;
    for (std::size_t s = 0; s < format::kSectionCount; ++s) {
        if (!packed[s].ok) {
            return Status::outOfMemory;
        }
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
    return flushChunk();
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
    const unsigned char end = 0;
    return write(&end, sizeof end);
}

} // namespace delta
