#pragma once
// Packing of one section of a chunk (see Format.h): a method byte, then the
// section stored as it is or compressed with LZMA. Packing is the encoder's
// side only; unpacking is all the decoder needs.
#include "engine/delta/Delta.h"
#include "engine/delta/Format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta {

// Appends the packed form of `raw` (not empty) to `out`: LZMA with literal
// settings chosen for `section`, or stored where that is not smaller.
// False when memory runs out.
bool PackSection(format::Section section, const uint8_t* raw, std::size_t rawLength,
                 std::vector<uint8_t>& out);

// Unpacks exactly `rawLength` bytes (not zero) into `raw`; Status::corrupt
// unless the packed bytes are one whole section of that length.
Status UnpackSection(const uint8_t* packed, std::size_t packedLength, uint8_t* raw,
                     std::size_t rawLength);

} // namespace delta
