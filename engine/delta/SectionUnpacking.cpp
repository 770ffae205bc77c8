#include "engine/delta/Sections.h"

#include "engine/delta/BranchFilter.h"

#include <cstdlib>
#include <cstring>

#include <LzmaDec.h>

namespace delta {

namespace {

void* Allocate(void*, std::size_t size) {
    return std::malloc(size);
}
void Release(void*, void* address) {
    std::free(address);
}
ISzAlloc allocator{Allocate, Release};

Status UnpackLzma(const uint8_t* packed, std::size_t packedLength, uint8_t* raw,
                  std::size_t rawLength) {
    if (packedLength < 1 || packed[0] > format::kMaxLzmaProperties ||
        format::LzmaLiteralBits(packed[0]) > format::kMaxLzmaLiteralBits) {
        return Status::corrupt;
    }
    // The whole section is the dictionary: the decoder needs no other.
    Byte properties[LZMA_PROPS_SIZE] = {packed[0]};
    format::PutLE(properties + 1, std::max<std::size_t>(rawLength, format::kMinLzmaDictionary), 4);
    SizeT produced = rawLength;
    SizeT consumed = packedLength - 1;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDecode(raw, &produced, packed + 1, &consumed, properties,
                                   sizeof properties, LZMA_FINISH_END, &status, &allocator);
    if (result == SZ_ERROR_MEM) {
        return Status::outOfMemory;
    }
    if (result != SZ_OK || produced != rawLength || consumed != packedLength - 1 ||
        status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) {
        return Status::corrupt;
    }
    return Status::ok;
}

} // namespace

Status UnpackSection(const uint8_t* packed, std::size_t packedLength, uint8_t* raw,
                     std::size_t rawLength) {
    if (packedLength < 1) {
        return Status::corrupt;
    }
    switch (packed[0]) {
    case format::kStored:
        if (packedLength - 1 != rawLength) {
            return Status::corrupt;
        }
        std::memcpy(raw, packed + 1, rawLength);
        return Status::ok;
    case format::kLzma:
        return UnpackLzma(packed + 1, packedLength - 1, raw, rawLength);
    case format::kLzmaBranches:
        if (Status status = UnpackLzma(packed + 1, packedLength - 1, raw, rawLength);
            status != Status::ok) {
            return status;
        }
        BranchesToRelative(raw, rawLength);
        return Status::ok;
    default:
        return Status::corrupt;
    }
}

} // namespace delta
