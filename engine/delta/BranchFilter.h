#pragma once
// x86 and x86-64 branch filter for literal machine code.
//
// A near call (E8) or jump (E9) holds a 32-bit displacement from the end of
// the instruction; every call of the same function from elsewhere holds a
// different one. Turned into the absolute position of its target, calls of
// the same function become the same bytes, which the entropy stage then
// finds as repeats.
//
// The filter looks at every E8 or E9 byte from the start, in order, and at
// the 32-bit little-endian field after it: a field whose top byte is 00 or
// FF (a displacement within 16 MiB either way, which is where real branches
// point) is replaced by the displacement plus the position after the field,
// modulo 2^25, written back as a 25-bit value sign-extended to 32 bits (so
// its top byte is again 00 or FF). Any other field is left as it is. Either
// way the scan goes on after the field, so no field overlaps another: since
// the opcode bytes stay and the test holds for a field before and after,
// the inverse takes the same path back.
#include <cstddef>
#include <cstdint>

namespace delta {

void BranchesToAbsolute(uint8_t* data, std::size_t length);
void BranchesToRelative(uint8_t* data, std::size_t length);

// The inverse over a section that is still growing: scans on from `from` (a
// value this returned before, or 0) over the fields that lie within the
// first `available` bytes, and returns where the scan stopped. Every byte
// before that is final whatever follows it; once `available` is the whole
// section, every byte is.
std::size_t BranchesToRelativeFrom(uint8_t* data, std::size_t from, std::size_t available);

} // namespace delta
