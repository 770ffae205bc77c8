/*
 * Keeps the changes to a file as one byte buffer that doubles as its undo record, and applies them
 * in either direction. Stretches builds the buffer as it is added to, and IsUndoRecord checks
 * bytes of unknown origin against a file size. WriteStretches and DigestWithOldBytes walk the
 * buffer through StretchCursor, which checks no bounds, so a record read back has to pass
 * IsUndoRecord before it reaches them.
 */
#include "engine/UpdateInPlace.h"

#include "engine/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace engine {
namespace {

constexpr char kUndoMagic[8] = {'Z', 'T', 'R', 'U', 'N', 'D', 'O', '1'};
constexpr std::size_t kCountAt = 16;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// The stretches of a well-formed record, one after the other.
class StretchCursor {
public:
    explicit StretchCursor(const std::vector<uint8_t>& record)
        : at_(record.data() + kHeaderSize), end_(record.data() + record.size()) {}

    bool next() {
        if (at_ == end_)
            return false;
        // Twelve bytes of fixed fields come before the old bytes, so the next stretch starts at 12
        // + length from here.
        offset = LoadLE(at_, 8);
        length = static_cast<std::size_t>(LoadLE(at_ + 8, 4));
        old = at_ + 12;
        at_ = old + length;
        return true;
    }
    uint64_t end() const { return offset + length; }

    uint64_t offset = 0;
    std::size_t length = 0;
    const uint8_t* old = nullptr;

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

} // namespace

Stretches::Stretches(uint64_t fileSize) : record(kUndoMagic, kUndoMagic + sizeof kUndoMagic) {
    StoreLE(record, fileSize, 8);
    StoreLE(record, 0, 4);
}

std::size_t Stretches::count() const {
    return static_cast<std::size_t>(LoadLE(record.data() + kCountAt, 4));
}

void Stretches::add(uint64_t offset, const uint8_t* was, const uint8_t* now, std::size_t length) {
    StoreLE(record, offset, 8);
    StoreLE(record, length, 4);
    record.insert(record.end(), was, was + length);
    newBytes.insert(newBytes.end(), now, now + length);
    // The count lives only in the record's header, so it is read from there and rewritten in
    // place, low byte first: 258 becomes 02 01 00 00.
    const std::size_t counted = count() + 1;
    for (std::size_t i = 0; i < 4; ++i)
        record[kCountAt + i] = static_cast<uint8_t>(counted >> (8 * i));
}

bool IsUndoRecord(const std::vector<uint8_t>& record, uint64_t fileSize) {
    FieldReader fields(record.data(), record.size());
    const uint8_t* bytes = nullptr;
    uint64_t size = 0, count = 0, end = 0;
    if (!fields.bytes(sizeof kUndoMagic, bytes) ||
        std::memcmp(bytes, kUndoMagic, sizeof kUndoMagic) != 0 || !fields.take(8, size) ||
        size != fileSize || !fields.take(4, count) || count > kMaxStretches)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offset = 0, length = 0;
        // The order of the tests matters: once offset > size is ruled out, size - offset cannot
        // wrap. With size 100 and offset 90, a length of 10 passes and 11 is refused.
        if (!fields.take(8, offset) || !fields.take(4, length) || length == 0 || offset < end ||
            offset > size || length > size - offset ||
            !fields.bytes(static_cast<std::size_t>(length), bytes))
            return false;
        end = offset + length;
    }
    return fields.remaining() == 0;
}

FsError WriteStretches(File& file, const Stretches& stretches, StretchBytes which) {
    const uint8_t* updated = stretches.newBytes.data();
    for (StretchCursor s(stretches.record); s.next();) {
        // A failed write returns at once and leaves the earlier stretches written. Nothing is
        // flushed here.
        FsError error =
            file.writeAt(s.offset, which == StretchBytes::old ? s.old : updated, s.length);
        if (error != FsError::none)
            return error;
        updated += s.length;
    }
    return FsError::none;
}

FsError DigestWithOldBytes(File& file, uint64_t size, const Stretches& stretches, DigestPool& pool,
                           Digest& digest) {
    FileDigester digester(pool);
    digester.expect(size);
    std::vector<uint8_t> piece(static_cast<std::size_t>(std::min<uint64_t>(size, kReadPiece)));
    StretchCursor s(stretches.record);
    bool more = s.next();
    for (uint64_t at = 0; at < size;) {
        const auto length = static_cast<std::size_t>(std::min<uint64_t>(size - at, piece.size()));
        std::size_t got = 0;
        FsError error = file.readAt(at, piece.data(), length, got);
        if (error != FsError::none)
            return error;
        if (got != length)
            return FsError::io; // shorter than its size: not the file the record is of
        const uint64_t end = at + length;
        // Every stretch that overlaps this piece, the last of them perhaps
        // going on into the next.
        for (; more && s.offset < end; more = s.next()) {
            // Only the overlap is copied. With pieces of 1048576 bytes, a stretch of 10 at 1048570
            // gives its first 6 bytes to the end of one piece and, from s.old + 6, its last 4 to
            // the start of the next.
            const uint64_t from = std::max(at, s.offset), to = std::min(end, s.end());
            std::memcpy(piece.data() + (from - at), s.old + (from - s.offset),
                        static_cast<std::size_t>(to - from));
            // Leaves before s.next() runs, so the cursor stays on this stretch for the following
            // piece.
            if (s.end() > end)
                break;
        }
        digester.update(piece.data(), length);
        at = end;
    }
    digest = digester.finish();
    return FsError::none;
}

} // namespace engine
