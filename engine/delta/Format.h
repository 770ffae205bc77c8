#pragma once
// Layout of the delta stream, shared by the encoder and the decoder.
//
// All fixed-width fields are little-endian; "v" is a varint (below). The
// framing is varints so that a delta of a few bytes costs a few bytes.
//
// Stream header:
//   length  meaning
//   4       magic "ZTRD"
//   1       stream version (kStreamVersion); other versions are refused
//   v       size of the old version
//   v       size of the new version
//
// Then chunks, each:
//   v       bytes of the new version this chunk produces; 0 ends the stream
//   v (v)   for each of the five sections (control, runs, bytes, extra, text): its
//           raw length, then, when that is not 0, its packed length
//   ...     the packed sections, in that order (a section whose raw length
//           is 0 has no packed bytes)
//
// A section's raw length is at most kMaxSectionBytes and its packed length at
// most PackedLimit(raw), which bounds the decoder's memory. A packed section
// is a method byte, then:
//   kStored (0)     the raw bytes
//   kLzma (1)       one byte of LZMA properties, (pb * 5 + lp) * 9 + lc with
//                   lc + lp <= kMaxLzmaLiteralBits, then the LZMA range-coded
//                   data of exactly the raw length, without an end marker,
//                   using the whole section as its dictionary; the data must
//                   end exactly where the packed length says.
//   kLzmaBranches (2)  as kLzma, then the branch filter's inverse
//                   (BranchFilter.h) over the unpacked section: machine
//                   code's call and jump targets, packed as absolute
//                   positions within the section.
//   kParts (3)      the section cut in parts packed apart, so that they are
//                   unpacked side by side: v the number of parts P (2 to
//                   kMaxParts), then for each part its raw length (not 0) and
//                   its packed length, then the packed parts in order. Each
//                   is packed as a section of its own (any method but
//                   kParts; a branch filter's positions lie within the
//                   part); their raw lengths add up to the section's, and
//                   the parts end exactly where the packed length says.
//
// Control section: a sequence of entries, each three varints:
//   zigzag seek       moves the old position (which starts at 0)
//   diffLength        bytes made as old byte + difference, reading the old
//                     version from the old position on (which then advances)
//   literal           extraLength, bytes copied from the extra section; in a
//                     chunk whose text section is not empty, 2 * extraLength
//                     + t, copied from the text section when t is 1
// Much literal text and the other literal bytes pack best apart, each
// section's LZMA adapting to one kind.
// An entry produces at least one byte; the entries of a chunk produce exactly
// the chunk's byte count.
//
// The differences of an entry are coded as pairs in the runs section:
// `equal` bytes that are the old bytes, then `different` bytes made from the
// bytes section. A pair is one varint, equal * 4 + min(different, 3), and,
// when its low bits are 3, a second varint, different - 3: most runs of
// differences are the one or two low bytes of an address, so one byte
// mostly says where a change is and how long it is. A pair covers at least
// one byte and the pairs of an entry cover exactly its diffLength. The pair
// 0 (kRestEqual) says that the rest of the entry is old bytes: an entry
// mostly ends in many equal bytes, whose count its diffLength already tells.
//
// A run of `different` bytes at new position n and old position o: when
// o + 4 <= old size, its first min(different, 4) bytes are the bytes section
// added to Predictor::predict(n, o, the 4 old bytes at o); after the run,
// Predictor::learn(n, o, old bytes, F) where F is those first bytes followed
// by the old bytes at o + different... o + 3. Every other byte of the run is
// the old byte plus the bytes section.
//
// Varints are little-endian base-128, at most 10 bytes, no overflow.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta::format {

inline constexpr unsigned char kMagic[4] = {'Z', 'T', 'R', 'D'};
// Version 2 framed the stream with fixed-width fields; version 3 had no
// kRestEqual and one section of literal bytes; version 4 had no kParts.
inline constexpr uint8_t kStreamVersion = 5;
inline constexpr std::size_t kSectionCount = 5;
// A pair of the runs section: the low bits of its first varint hold the
// length of differences up to kRunEscape, which says a varint follows.
inline constexpr unsigned kRunBits = 2;
inline constexpr uint64_t kRunEscape = (uint64_t{1} << kRunBits) - 1;
inline constexpr uint64_t kRestEqual = 0;
inline constexpr std::size_t kMaxVarint = 10;

enum Section : std::size_t { control, runs, bytes, extra, text };

inline constexpr std::size_t kMaxSectionBytes = std::size_t{4} << 20;

// A section that does not compress is stored.
constexpr std::size_t PackedLimit(std::size_t raw) {
    return raw + 1;
}

inline constexpr uint8_t kStored = 0;
inline constexpr uint8_t kLzma = 1;
inline constexpr uint8_t kLzmaBranches = 2;
inline constexpr uint8_t kParts = 3;
inline constexpr std::size_t kMaxParts = 4;
inline constexpr uint8_t kMaxLzmaProperties = 9 * 5 * 5 - 1;
// Bounds the decoder's probability tables (LZMA2's limit).
inline constexpr unsigned kMaxLzmaLiteralBits = 4;
inline constexpr std::size_t kMinLzmaDictionary = 4096;

constexpr unsigned LzmaLiteralBits(uint8_t properties) {
    return properties % 9u + properties / 9u % 5u;
}

inline void PutLE(unsigned char* out, uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

inline uint64_t GetLE(const unsigned char* in, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= uint64_t{in[i]} << (8 * i);
    }
    return value;
}

inline void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    for (; value >= 0x80; value >>= 7) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
    }
    out.push_back(static_cast<uint8_t>(value));
}

inline uint64_t ZigZag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ (value < 0 ? ~uint64_t{0} : 0);
}

} // namespace delta::format
