#pragma once
// Packing of one section of a chunk (see Format.h): a method byte, then the
// section stored as it is, compressed with LZMA, or cut in parts packed so.
// Packing is the encoder's side only; unpacking is all the decoder needs.
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta {

// Whether literal bytes are mostly printable: text, whose next byte follows
// from the last ones.
bool LooksLikeText(const uint8_t* raw, std::size_t length);

// Appends the packed form of `raw` (not empty) to `out`: LZMA with literal
// settings chosen for `section`, or stored where that is not smaller. With
// `mayCut`, a section that packs large is cut in parts, which the decoder
// unpacks side by side. False when memory runs out.
bool PackSection(format::Section section, const uint8_t* raw, std::size_t rawLength,
                 std::vector<uint8_t>& out, bool mayCut = false);

// Told now and then how many bytes at the start of the section are unpacked
// for good, so that they can be used while the rest is unpacked.
class UnpackProgress {
public:
    virtual void unpacked(std::size_t bytes) = 0;

protected:
    ~UnpackProgress() = default;
};

// Unpacks exactly `rawLength` bytes (not zero) into `raw`; Status::corrupt
// unless the packed bytes are one whole section of that length. The bytes
// told to `progress` are final even when the section turns out corrupt later.
// A section of machine code is final only at its end, unless `dictionary`
// gives room for `rawLength` bytes more: it is then unpacked there and
// copied to `raw` as it goes. The parts of a section after the first are
// unpacked on threads of their own, each final at its end.
Status UnpackSection(const uint8_t* packed, std::size_t packedLength, uint8_t* raw,
                     std::size_t rawLength, UnpackProgress* progress = nullptr,
                     uint8_t* dictionary = nullptr);

} // namespace delta
