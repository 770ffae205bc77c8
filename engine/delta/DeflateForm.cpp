/*
 * Turns a gzip file into a byte-aligned list of its deflate blocks and symbols, and that list back
 * into the file, without inflating the data. MakeForm copies the header, then takes symbols from
 * the bit stream through BitReader and Decoding and notes them with FormWriter. MakeFile takes the
 * same items in the same order from FormReader and sends them through Encoding and BitWriter. The
 * two directions mirror each other, so a change to one needs its match in the other. Input that
 * breaks a rule ends in Corrupt, which the code counts on not to return; the public functions turn
 * a DecodeFailure into false.
 */
#include "engine/delta/DeflateForm.h"

#include "engine/delta/DecodeFailure.h"
#include "engine/delta/Format.h"

#include <algorithm>
#include <array>

namespace delta {

namespace {

// The fixed code needs all 288 codes to be complete, though 286 and 287 stand for no length;
// ReadSymbols refuses them when they turn up.
constexpr std::size_t kLiteralCodes = 288;
constexpr std::size_t kDistanceCodes = 32;
constexpr std::size_t kMaxCodeBits = 15;
constexpr uint8_t kEscape = 0xFF;
constexpr uint8_t kEscapedLiteral = 0;
constexpr uint8_t kEndOfBlock = 1;
constexpr uint8_t kMatch = 2;
constexpr uint16_t kEndSymbol = 256;

// Indexed by the symbol less 257. Length 100 is code 22, symbol 279: base 99, with 1 in its 4
// extra bits.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance 400 is code 17: base 385, with 15 in its 7 extra bits.
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The length code (less 257) of each match length less 3, and the distance
// code of each distance less 1: of the first 256 directly, of the others by
// their bits from the eighth up (as zlib finds them).
struct MatchCodes {
    std::array<uint8_t, 256> length{};
    std::array<uint8_t, 256> nearDistance{};
    std::array<uint8_t, 256> farDistance{};
};

// Inverts the base tables at compile time by walking each code's range up to the next code's base,
// so that WriteSymbols finds a code by look-up instead of a search.
constexpr MatchCodes MakeMatchCodes() {
    MatchCodes codes;
    // The last code is left out here, as it covers 258 alone. Code 27 therefore fills 227 to 257,
    // although its 5 extra bits could also reach 258.
    for (std::size_t code = 0; code + 1 < kLengthBase.size(); ++code) {
        for (uint32_t length = kLengthBase[code]; length < kLengthBase[code + 1]; ++length) {
            codes.length[length - 3] = static_cast<uint8_t>(code);
        }
    }
    codes.length[258 - 3] = static_cast<uint8_t>(kLengthBase.size() - 1);
    for (std::size_t code = 0; code < kDistanceBase.size(); ++code) {
        // The last code has no next base to stop at; 32769 is one past the largest distance, 24577
        // + 8191.
        const uint32_t end = code + 1 < kDistanceBase.size() ? kDistanceBase[code + 1] : 32769;
        for (uint32_t distance = kDistanceBase[code]; distance < end; ++distance) {
            if (distance <= 256) {
                codes.nearDistance[distance - 1] = static_cast<uint8_t>(code);
            } else {
                // One slot serves 128 distances. That is exact because from base 257 up each code
                // has at least 7 extra bits and its base less 1 is a multiple of 128: 385 to 512
                // all give slot 3, code 17. The largest distance, 32768, gives slot 255, the last.
                codes.farDistance[(distance - 1) >> 7] = static_cast<uint8_t>(code);
            }
        }
    }
    return codes;
}

constexpr MatchCodes kMatchCodes = MakeMatchCodes();

// The order in which a dynamic block's header gives the code length code's lengths.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Lengths are enough, since Decoding and Encoding derive the same canonical codes from them. The
// 152 codes of 8 bits, 112 of 9 and 24 of 7 use up the code space exactly.
std::vector<uint8_t> FixedLiteralLengths() {
    std::vector<uint8_t> lengths(kLiteralCodes, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    return lengths;
}

// Canonical Huffman decoding from the code lengths alone: the next bits are
// looked at together and only the code's own taken. Codes of up to
// kFastBits bits, most of any stream's, are found in one look-up; longer
// ones a bit at a time.
class Decoding {
public:
    // A length indexes counts_ directly, so it must be at most 15. The callers pass constants,
    // 3-bit values or code length symbols below 16.
    explicit Decoding(const std::vector<uint8_t>& lengths) {
        std::array<uint16_t, kMaxCodeBits + 2> offsets{};
        for (uint8_t length : lengths) {
            ++counts_[length];
        }
        // The codes of the current length still free, doubling with each further bit. Lengths 1,
        // 1, 2 leave 0 after the first bit and -1 after the second, so they are refused. A
        // remainder above zero is let through, as for a distance code with a single symbol; decode
        // then catches the unused patterns.
        int left = 1;
        for (std::size_t bits = 1; bits <= kMaxCodeBits; ++bits) {
            left = left * 2 - counts_[bits];
            if (left < 0) {
                Corrupt(); // more codes than the lengths allow
            }
        }
        // A counting sort by length, then by symbol, which is the order canonical codes are handed
        // out in. For symbols 0 to 3 with lengths 2, 1, 3, 3 the offsets of lengths 1, 2 and 3 are
        // 0, 1 and 2, and symbols_ becomes 1, 0, 2, 3.
        for (std::size_t bits = 1; bits <= kMaxCodeBits; ++bits) {
            offsets[bits + 1] = static_cast<uint16_t>(offsets[bits] + counts_[bits]);
        }
        symbols_.resize(lengths.size());
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            if (lengths[symbol] != 0) {
                symbols_[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
            }
        }
        fillFastTable();
    }

    template <class Bits> uint16_t decode(Bits& bits) const {
        const unsigned available = bits.available(kMaxCodeBits);
        const uint32_t next = bits.peek(available);
        const FastEntry fast = fast_[next & (kFastSize - 1)];
        // Near the end of the stream fewer than 15 bits may be left and peek gives zeros above
        // them, so an entry counts only if its whole code is really there.
        if (fast.length != 0 && fast.length <= available) {
            bits.skip(fast.length);
            return fast.symbol;
        }
        // `first` is the lowest code of the current length and `index` its place in symbols_. With
        // lengths 2, 1, 3, 3 the bits 1, 1, 1 give code 1 against first 0, code 3 against first 2,
        // then code 7 against first 6. Two codes have that length and 7 - 2 < 6, so the result is
        // symbols_[2 + 7 - 6], symbol 3.
        int code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
            if (length > available) {
                Corrupt(); // the stream ends inside a code
            }
            code |= static_cast<int>((next >> (length - 1)) & 1);
            const int count = counts_[length];
            if (code - count < first) {
                bits.skip(length);
                return symbols_[static_cast<std::size_t>(index + code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        Corrupt(); // a bit pattern the code does not have
    }

private:
    static constexpr unsigned kFastBits = 10;
    static constexpr std::size_t kFastSize = std::size_t{1} << kFastBits;
    struct FastEntry {
        uint16_t symbol = 0;
        uint8_t length = 0; // 0: a longer code, or none
    };

    // Each code of up to kFastBits bits, at every index whose low bits are
    // its bits in the order the stream gives them (its first bit lowest).
    void fillFastTable() {
        uint32_t code = 0;
        std::size_t index = 0;
        for (unsigned length = 1; length <= kFastBits; ++length) {
            // `code` and `index` advance together because symbols_ is in code order; the doubling
            // after each length then gives the first code of the next.
            for (uint16_t n = 0; n < counts_[length]; ++n, ++code, ++index) {
                uint32_t reversed = 0;
                for (unsigned bit = 0; bit < length; ++bit) {
                    reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
                }
                // The 3-bit code 110 reverses to 011 and fills entries 3, 11, 19 and so on, 128 of
                // the 1024, so it is found whatever bits follow it. Codes cannot collide here, as
                // the constructor has already refused over-full lengths.
                for (std::size_t at = reversed; at < kFastSize; at += std::size_t{1} << length) {
                    fast_[at] = {symbols_[index], static_cast<uint8_t>(length)};
                }
            }
            code <<= 1;
        }
    }

    std::array<uint16_t, kMaxCodeBits + 1> counts_{};
    std::vector<uint16_t> symbols_;
    std::array<FastEntry, kFastSize> fast_{};
};

// Canonical Huffman codes from the code lengths, bit-reversed for a stream
// written from the least significant bit.
class Encoding {
public:
    // Keeps its own copy of the lengths, so a temporary may be passed in.
    explicit Encoding(const std::vector<uint8_t>& lengths)
        : lengths_(lengths), codes_(lengths.size()) {
        std::array<uint32_t, kMaxCodeBits + 1> counts{}, next{};
        for (uint8_t length : lengths) {
            ++counts[length];
        }
        // Symbols of length 0 have no code; left in the count, they would shift the first code of
        // every length.
        counts[0] = 0;
        uint32_t code = 0;
        for (std::size_t bits = 1; bits <= kMaxCodeBits; ++bits) {
            code = (code + counts[bits - 1]) << 1;
            next[bits] = code;
        }
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const uint8_t length = lengths[symbol];
            if (length == 0) {
                continue;
            }
            // A code that outgrows its length means too many symbols: with lengths 1, 1, 1 the
            // third would get code 2, which needs two bits.
            if (next[length] >> length != 0) {
                Corrupt();
            }
            uint32_t reversed = 0;
            // A Huffman code goes out from its highest bit, but BitWriter sends the lowest first,
            // so the bits are turned round: 110 becomes 011.
            for (uint32_t value = next[length]++, i = 0; i < length; ++i, value >>= 1) {
                reversed = reversed << 1 | (value & 1);
            }
            codes_[symbol] = static_cast<uint16_t>(reversed);
        }
    }

    template <class Bits> void put(Bits& bits, std::size_t symbol) const {
        if (symbol >= lengths_.size() || lengths_[symbol] == 0) {
            Corrupt(); // a symbol the block's code cannot say
        }
        bits.put(codes_[symbol], lengths_[symbol]);
    }

private:
    std::vector<uint8_t> lengths_;
    std::vector<uint16_t> codes_;
};

// Takes bits from the low end of each byte up. position_ counts bits from the start of the data
// and must not pass size_ * 8, or the subtraction in available() would wrap. skip() does not check
// this itself, so its callers ask available() first.
class BitReader {
public:
    BitReader(const uint8_t* data, std::size_t size, std::size_t start)
        : data_(data), size_(size), position_(start * 8) {}

    // The next `count` (at most 16) bits, the first in the lowest bit.
    uint32_t take(unsigned count) {
        if (count > available(count)) {
            Corrupt();
        }
        const uint32_t value = peek(count);
        skip(count);
        return value;
    }
    // How many of the next `wanted` bits the stream still has.
    unsigned available(unsigned wanted) const {
        const std::size_t left = size_ * 8 - position_;
        return left < wanted ? static_cast<unsigned>(left) : wanted;
    }
    // The next `count` bits (at most 16, and no more than available), taking none.
    uint32_t peek(unsigned count) const {
        // The bits wanted start at most 7 bits into a byte, so no more than 7 + 16 = 23 bits are
        // needed, which a 32-bit value holds.
        const std::size_t byte = position_ / 8;
        const unsigned shift = position_ % 8;
        uint32_t value = 0;
        if (size_ - byte >= 4) {
            // Away from the end, the bits wanted are within one 4-byte load.
            value = (uint32_t{data_[byte]} | uint32_t{data_[byte + 1]} << 8 |
                     uint32_t{data_[byte + 2]} << 16 | uint32_t{data_[byte + 3]} << 24) >>
                    shift;
        } else {
            // Within the last three bytes, just the bytes that hold wanted bits are read, so as
            // not to run past the data.
            for (unsigned got = 0, at = 0; got < count + shift; got += 8, ++at) {
                value |= static_cast<uint32_t>(data_[byte + at]) << got;
            }
            value >>= shift;
        }
        return value & ((uint32_t{1} << count) - 1);
    }
    void skip(unsigned count) { position_ += count; }
    // The bits up to the next byte boundary.
    uint32_t toByteBoundary() { return take(static_cast<unsigned>((8 - position_ % 8) % 8)); }
    // Whole bytes, from a byte boundary.
    void skipBytes(std::size_t count) {
        if (count > size_ - bytePosition()) {
            Corrupt();
        }
        position_ += count * 8;
    }
    std::size_t bytePosition() const { return position_ / 8; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_;
};

// Appends bits to `out`, filling each byte from its lowest bit. `limit` is for the whole vector,
// what it held before included, and must not be below that size, or the subtraction in flushWord
// would wrap. put() can leave up to 31 bits in pending_, so finishByte must run before anything
// else is added to the vector.
class BitWriter {
public:
    BitWriter(std::vector<uint8_t>& out, std::size_t limit) : out_(out), limit_(limit) {}

    // The low `count` bits of `value` (at most 16), the lowest first.
    void put(uint32_t value, unsigned count) {
        // Bits above `count` are masked off, as they would spoil the bits put next.
        pending_ |= uint64_t{value & ((uint32_t{1} << count) - 1)} << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            flushWord();
        }
    }
    // The rest of the byte being filled, with `value` in its bits; every
    // bit put so far is then written out.
    void finishByte(uint32_t value) {
        flushWholeBytes();
        // The value must fit in the bits left: with 3 filled, 5 remain and 32 or more is refused;
        // on a byte boundary only 0 will do. Without this, put() would cut the value silently.
        if (filled_ == 0 ? value != 0 : value >> (8 - filled_) != 0) {
            Corrupt();
        }
        if (filled_ != 0) {
            put(value, 8 - filled_);
            flushWholeBytes();
        }
    }
    // Works only on a byte boundary, which finishByte provides. Nothing is pending there after the
    // flush, so pending_ can be set outright.
    void putByte(uint8_t byte) {
        flushWholeBytes();
        if (filled_ != 0) {
            Corrupt();
        }
        pending_ = byte;
        filled_ = 8;
        flushByte();
    }

private:
    // Writes out the lowest whole byte of the bits pending.
    void flushByte() {
        if (out_.size() == limit_) {
            Corrupt();
        }
        out_.push_back(static_cast<uint8_t>(pending_));
        pending_ >>= 8;
        filled_ -= 8;
    }
    // Writes out the lowest four bytes, in one step where the limit has room.
    // Kept out of put(), which then is small enough to be inlined.
    [[gnu::noinline]] void flushWord() {
        // Four bytes are due but fewer fit, so writing them one at a time ends in Corrupt at the
        // limit.
        if (limit_ - out_.size() < 4) {
            flushWholeBytes();
            return;
        }
        const std::size_t at = out_.size();
        out_.resize(at + 4);
        for (std::size_t i = 0; i < 4; ++i) {
            out_[at + i] = static_cast<uint8_t>(pending_ >> (8 * i));
        }
        pending_ >>= 32;
        filled_ -= 32;
    }
    void flushWholeBytes() {
        while (filled_ >= 8) {
            flushByte();
        }
    }

    std::vector<uint8_t>& out_;
    std::size_t limit_;
    // Bits not yet written out, the oldest lowest: fewer than 32 between
    // calls, at most 31 + 16 within one.
    uint64_t pending_ = 0;
    unsigned filled_ = 0;
};

// The form as it is written, within kMaxDeflateForm.
class FormWriter {
public:
    // The vector is emptied at once, so the file being read must not lie in it.
    explicit FormWriter(std::vector<uint8_t>& form) : form_(form) { form_.clear(); }

    void byte(uint32_t value) {
        if (form_.size() >= kMaxDeflateForm) {
            Corrupt();
        }
        form_.push_back(static_cast<uint8_t>(value));
    }
    void varint(uint64_t value) { format::PutVarint(form_, value); }
    void bytes(const uint8_t* data, std::size_t length) {
        // varint() appends without a check of its own, so the form may already be past the limit;
        // the first test keeps the subtraction from wrapping.
        if (form_.size() > kMaxDeflateForm || length > kMaxDeflateForm - form_.size()) {
            Corrupt();
        }
        form_.insert(form_.end(), data, data + length);
    }

private:
    std::vector<uint8_t>& form_;
};

// Checks each read against the end of the form. bytes() compares the length with what is left
// instead of adding it to position_, so a huge 64-bit length cannot wrap, and it returns a pointer
// into the form, not a copy.
class FormReader {
public:
    FormReader(const uint8_t* form, std::size_t size) : form_(form), size_(size) {}

    uint8_t byte() {
        if (position_ == size_) {
            Corrupt();
        }
        return form_[position_++];
    }
    // A byte that must be below `bound`.
    uint8_t below(uint32_t bound) {
        const uint8_t value = byte();
        if (value >= bound) {
            Corrupt();
        }
        return value;
    }
    uint64_t varint() {
        return ReadVarint([this] { return byte(); });
    }
    const uint8_t* bytes(uint64_t length) {
        if (length > size_ - position_) {
            Corrupt();
        }
        const uint8_t* at = form_ + position_;
        position_ += static_cast<std::size_t>(length);
        return at;
    }
    bool atEnd() const { return position_ == size_; }

private:
    const uint8_t* form_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Where the deflate stream of a gzip member starts.
std::size_t GzipHeaderLength(const uint8_t* file, std::size_t size) {
    constexpr uint8_t kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;
    // A 10-byte header and an 8-byte trailer make 18 the least size, which also puts file[10] and
    // file[11] within the data for the extra field's length.
    if (size < 18 || file[0] != 0x1F || file[1] != 0x8B || file[2] != 8 || file[3] > 0x1F) {
        Corrupt();
    }
    std::size_t at = 10;
    if (file[3] & kExtra) {
        // The 2-byte length does not count itself. It may carry `at` past the end; the loop below
        // tests for that and the last check refuses it.
        at += 2 + (file[at] | std::size_t{file[at + 1]} << 8);
    }
    for (uint8_t field : {kName, kComment}) {
        if (file[3] & field) {
            while (at < size && file[at] != 0) {
                ++at;
            }
            ++at;
        }
    }
    if (file[3] & kHeaderCrc) {
        at += 2;
    }
    if (at >= size) {
        Corrupt();
    }
    return at;
}

// Reads the code lengths of a dynamic block into the form and returns the
// literal/length and the distance lengths.
void ReadDynamicHeader(BitReader& bits, FormWriter& form, std::vector<uint8_t>& literals,
                       std::vector<uint8_t>& distances) {
    const uint32_t literalCount = bits.take(5) + 257, distanceCount = bits.take(5) + 1,
                   codeLengthCount = bits.take(4) + 4;
    // The bit fields can give up to 288 and 32. These limits leave 0 to 29 for both form bytes,
    // the range WriteDynamicHeader accepts.
    if (literalCount > 286 || distanceCount > 30) {
        Corrupt();
    }
    form.byte(literalCount - 257);
    form.byte(distanceCount - 1);
    form.byte(codeLengthCount - 4);
    std::vector<uint8_t> codeLengthLengths(19, 0);
    for (uint32_t i = 0; i < codeLengthCount; ++i) {
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.take(3));
        form.byte(codeLengthLengths[kCodeLengthOrder[i]]);
    }
    const Decoding codeLengths(codeLengthLengths);
    std::vector<uint8_t> lengths;
    // Literal and distance lengths are one sequence, and a run may cross from the first to the
    // second, so they are split only after the loop.
    while (lengths.size() < literalCount + distanceCount) {
        const uint16_t symbol = codeLengths.decode(bits);
        // The symbols are kept, not just the lengths they add up to, because the same lengths can
        // be coded in several ways: four zeros as four symbols 0, or as one 17 with extra 1.
        form.byte(symbol);
        if (symbol < 16) {
            lengths.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        const unsigned extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        const uint32_t extra = bits.take(extraBits);
        form.byte(extra);
        const uint32_t repeat = extra + (symbol == 16 ? 3 : symbol == 17 ? 3 : 11);
        if (symbol == 16 && lengths.empty()) {
            Corrupt();
        }
        const uint8_t value = symbol == 16 ? lengths.back() : 0;
        lengths.insert(lengths.end(), repeat, value);
    }
    // The last run may overshoot the total, and a block without a code for the end symbol could
    // not end.
    if (lengths.size() != literalCount + distanceCount || lengths[kEndSymbol] == 0) {
        Corrupt();
    }
    literals.assign(lengths.begin(), lengths.begin() + literalCount);
    distances.assign(lengths.begin() + literalCount, lengths.end());
}

// Copies one block's symbols, the end symbol included. Matches are noted, not expanded, so a
// distance is not compared with the amount of data before it.
void ReadSymbols(BitReader& bits, FormWriter& form, const Decoding& literals,
                 const Decoding& distances) {
    for (;;) {
        const uint16_t symbol = literals.decode(bits);
        if (symbol < 256) {
            form.byte(symbol);
            if (symbol == kEscape) {
                form.byte(kEscapedLiteral);
            }
            continue;
        }
        if (symbol == kEndSymbol) {
            form.byte(kEscape);
            form.byte(kEndOfBlock);
            return;
        }
        const std::size_t code = symbol - 257u;
        if (code >= kLengthBase.size()) {
            Corrupt();
        }
        const uint32_t length = kLengthBase[code] + bits.take(kLengthExtra[code]);
        // The form keeps just the length, and WriteSymbols picks code 28 for 258; code 27 with
        // extra 31 (227 + 31) would come back as different bits.
        if (length == 258 && code != 28) {
            Corrupt(); // 258 said otherwise than by its own code
        }
        const uint16_t distanceCode = distances.decode(bits);
        if (distanceCode >= kDistanceBase.size()) {
            Corrupt();
        }
        const uint32_t distance =
            kDistanceBase[distanceCode] + bits.take(kDistanceExtra[distanceCode]);
        form.byte(kEscape);
        form.byte(kMatch);
        form.byte(length - 3);
        form.byte((distance - 1) & 0xFF);
        form.byte((distance - 1) >> 8);
    }
}

void MakeForm(const uint8_t* file, std::size_t size, std::vector<uint8_t>& form) {
    if (size > kMaxDeflateFormFile) {
        Corrupt();
    }
    const std::size_t header = GzipHeaderLength(file, size);
    FormWriter out(form);
    out.varint(header);
    out.bytes(file, header);
    BitReader bits(file, size, header);
    const Decoding fixedLiterals(FixedLiteralLengths());
    const Decoding fixedDistances(std::vector<uint8_t>(kDistanceCodes, 5));
    for (bool final = false; !final;) {
        final = bits.take(1) != 0;
        const uint32_t type = bits.take(2);
        out.byte((final ? 4u : 0u) | type);
        if (type == 0) {
            out.byte(bits.toByteBoundary());
            const uint32_t length = bits.take(16), inverse = bits.take(16);
            // The inverse is not put in the form, since MakeFile works it out from the length, so
            // it has to match here. The two 16-bit fields leave the reader on a byte boundary,
            // which makes bytePosition() exact.
            if ((length ^ 0xFFFF) != inverse || length > size - bits.bytePosition()) {
                Corrupt();
            }
            out.byte(length & 0xFF);
            out.byte(length >> 8);
            out.bytes(file + bits.bytePosition(), length);
            bits.skipBytes(length);
        } else if (type == 1) {
            ReadSymbols(bits, out, fixedLiterals, fixedDistances);
        } else if (type == 2) {
            std::vector<uint8_t> literals, distances;
            ReadDynamicHeader(bits, out, literals, distances);
            ReadSymbols(bits, out, Decoding(literals), Decoding(distances));
        } else {
            Corrupt();
        }
    }
    out.byte(bits.toByteBoundary());
    const std::size_t end = bits.bytePosition();
    // What follows the final block is copied as it stands; the trailer's checksum and size are not
    // compared with the stream.
    out.varint(size - end);
    out.bytes(file + end, size - end);
}

void WriteSymbols(FormReader& form, BitWriter& bits, const Encoding& literals,
                  const Encoding& distances) {
    for (;;) {
        const uint8_t byte = form.byte();
        if (byte != kEscape) {
            literals.put(bits, byte);
            continue;
        }
        const uint8_t what = form.byte();
        if (what == kEscapedLiteral) {
            literals.put(bits, kEscape);
        } else if (what == kEndOfBlock) {
            literals.put(bits, kEndSymbol);
            return;
        } else if (what == kMatch) {
            const uint32_t length = form.byte() + 3u;
            // Read in a statement of its own, because C++ does not fix which operand of | is
            // evaluated first and the low byte must come first.
            const uint32_t low = form.byte();
            const uint32_t distance = (low | uint32_t{form.byte()} << 8) + 1;
            // Two bytes can give up to 65536, which would index past the 256 entries of
            // farDistance. The length needs no such test: a byte plus 3 is at most 258.
            if (distance > 32768) {
                Corrupt();
            }
            const std::size_t code = kMatchCodes.length[length - 3];
            // Length 100 at distance 400 goes out as symbol 279, 1 in 4 bits, distance code 17,
            // then 15 in 7 bits, the order in which ReadSymbols takes them.
            literals.put(bits, 257 + code);
            bits.put(length - kLengthBase[code], kLengthExtra[code]);
            const std::size_t distanceCode = distance <= 256
                                                 ? kMatchCodes.nearDistance[distance - 1]
                                                 : kMatchCodes.farDistance[(distance - 1) >> 7];
            distances.put(bits, distanceCode);
            bits.put(distance - kDistanceBase[distanceCode], kDistanceExtra[distanceCode]);
        } else {
            Corrupt();
        }
    }
}

// The inverse of ReadDynamicHeader: the header's bits, and its code lengths.
void WriteDynamicHeader(FormReader& form, BitWriter& bits, std::vector<uint8_t>& literals,
                        std::vector<uint8_t>& distances) {
    // The bounds keep each value within its bit field and the counts within the 286 and 30 that
    // ReadDynamicHeader allows.
    const uint32_t literalCount = form.below(30) + 257u, distanceCount = form.below(30) + 1u,
                   codeLengthCount = form.below(16) + 4u;
    bits.put(literalCount - 257, 5);
    bits.put(distanceCount - 1, 5);
    bits.put(codeLengthCount - 4, 4);
    std::vector<uint8_t> codeLengthLengths(19, 0);
    for (uint32_t i = 0; i < codeLengthCount; ++i) {
        codeLengthLengths[kCodeLengthOrder[i]] = form.below(8);
        bits.put(codeLengthLengths[kCodeLengthOrder[i]], 3);
    }
    const Encoding codeLengths(codeLengthLengths);
    std::vector<uint8_t> lengths;
    while (lengths.size() < literalCount + distanceCount) {
        const uint8_t symbol = form.below(19);
        codeLengths.put(bits, symbol);
        if (symbol < 16) {
            lengths.push_back(symbol);
            continue;
        }
        const unsigned extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        const uint8_t extra = form.below(1u << extraBits);
        bits.put(extra, extraBits);
        if (symbol == 16 && lengths.empty()) {
            Corrupt();
        }
        const uint8_t value = symbol == 16 ? lengths.back() : 0;
        lengths.insert(lengths.end(), extra + (symbol == 18 ? 11u : 3u), value);
    }
    // A missing end symbol is not looked for here: Encoding::put refuses it when WriteSymbols
    // reaches the end of the block.
    if (lengths.size() != literalCount + distanceCount) {
        Corrupt();
    }
    literals.assign(lengths.begin(), lengths.begin() + literalCount);
    distances.assign(lengths.begin() + literalCount, lengths.end());
}

void MakeFile(const uint8_t* formBytes, std::size_t size, std::size_t limit,
              std::vector<uint8_t>& file) {
    // The form must not lie in `file`, which is emptied before the form is read.
    file.clear();
    FormReader form(formBytes, size);
    const uint64_t header = form.varint();
    // Tested before BitWriter is made, as that relies on the vector being no larger than the
    // limit.
    if (header > limit) {
        Corrupt();
    }
    const uint8_t* headerBytes = form.bytes(header);
    file.assign(headerBytes, headerBytes + header);
    BitWriter bits(file, limit);
    const Encoding fixedLiterals(FixedLiteralLengths());
    const Encoding fixedDistances(std::vector<uint8_t>(kDistanceCodes, 5));
    for (bool final = false; !final;) {
        // Block types 3 and 7 pass this bound and are refused by the last branch below.
        const uint8_t block = form.below(8);
        final = (block & 4) != 0;
        const uint32_t type = block & 3;
        // The final flag goes out before the type, though it is the higher bit in the form's byte,
        // so the byte cannot be put as one 3-bit value.
        bits.put(block >> 2, 1);
        bits.put(type, 2);
        if (type == 0) {
            bits.finishByte(form.byte());
            const uint32_t low = form.byte();
            const uint32_t length = low | uint32_t{form.byte()} << 8;
            // The length, then its complement, both low byte first: a length of 5 gives 05 00 FA
            // FF.
            bits.putByte(static_cast<uint8_t>(length));
            bits.putByte(static_cast<uint8_t>(length >> 8));
            bits.putByte(static_cast<uint8_t>(~length));
            bits.putByte(static_cast<uint8_t>(~length >> 8));
            const uint8_t* stored = form.bytes(length);
            for (uint32_t i = 0; i < length; ++i) {
                bits.putByte(stored[i]);
            }
        } else if (type == 1) {
            WriteSymbols(form, bits, fixedLiterals, fixedDistances);
        } else if (type == 2) {
            std::vector<uint8_t> literals, distances;
            WriteDynamicHeader(form, bits, literals, distances);
            WriteSymbols(form, bits, Encoding(literals), Encoding(distances));
        } else {
            Corrupt();
        }
    }
    // Writes out every pending bit, so that file.size() below counts the whole stream and the tail
    // lands right behind it.
    bits.finishByte(form.byte());
    const uint64_t tail = form.varint();
    if (tail > limit - file.size()) {
        Corrupt();
    }
    const uint8_t* tailBytes = form.bytes(tail);
    file.insert(file.end(), tailBytes, tailBytes + tail);
    if (!form.atEnd()) {
        Corrupt();
    }
}

} // namespace

// Makes the form, then proves it by building the file again and comparing. Passing `size` as the
// limit stops a rebuild that grows longer than the file. When the result is false, `form` may hold
// a partial or unproven form.
bool ToDeflateForm(const uint8_t* file, std::size_t size, std::vector<uint8_t>& form) {
    try {
        MakeForm(file, size, form);
        std::vector<uint8_t> again;
        MakeFile(form.data(), form.size(), size, again);
        return again.size() == size && std::equal(again.begin(), again.end(), file);
    } catch (const DecodeFailure&) {
        return false;
    }
}

// True means only that the file was parsed to its end, not that the form gives it back.
bool ToDeflateFormUnchecked(const uint8_t* file, std::size_t size, std::vector<uint8_t>& form) {
    try {
        MakeForm(file, size, form);
        return true;
    } catch (const DecodeFailure&) {
        return false;
    }
}

// When the result is false, `file` may hold part of the output. Other exceptions, such as
// std::bad_alloc from a growing vector, pass on to the caller.
bool FromDeflateForm(const uint8_t* form, std::size_t size, std::size_t limit,
                     std::vector<uint8_t>& file) {
    try {
        MakeFile(form, size, limit, file);
        return true;
    } catch (const DecodeFailure&) {
        return false;
    }
}

} // namespace delta
