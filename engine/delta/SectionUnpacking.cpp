#include "engine/delta/Sections.h"

#include "engine/delta/BranchFilter.h"

#include <algorithm>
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

// Unpacked bytes are handed on in steps that start small, so that the
// decoder starts on a section's first bytes while the rest is unpacked, and
// grow, so that a large section is handed on in few.
constexpr std::size_t kFirstProgressStep = std::size_t{4} << 10;
constexpr std::size_t kProgressStep = std::size_t{32} << 10;

// Frees the decoder's probabilities however the unpacking ends.
class LzmaState {
public:
    LzmaState() { LzmaDec_Construct(&state_); }
    ~LzmaState() { LzmaDec_FreeProbs(&state_, &allocator); }
    LzmaState(const LzmaState&) = delete;
    LzmaState& operator=(const LzmaState&) = delete;
    CLzmaDec* get() { return &state_; }

private:
    CLzmaDec state_;
};

Status UnpackLzma(const uint8_t* packed, std::size_t packedLength, uint8_t* raw,
                  std::size_t rawLength, UnpackProgress* progress) {
    if (packedLength < 1 || packed[0] > format::kMaxLzmaProperties ||
        format::LzmaLiteralBits(packed[0]) > format::kMaxLzmaLiteralBits) {
        return Status::corrupt;
    }
    // The whole section is the dictionary: the decoder needs no other.
    Byte properties[LZMA_PROPS_SIZE] = {packed[0]};
    format::PutLE(properties + 1, std::max<std::size_t>(rawLength, format::kMinLzmaDictionary), 4);
    LzmaState state;
    CLzmaDec* decoder = state.get();
    if (LzmaDec_AllocateProbs(decoder, properties, sizeof properties, &allocator) != SZ_OK) {
        return Status::outOfMemory;
    }
    decoder->dic = raw;
    decoder->dicBufSize = rawLength;
    LzmaDec_Init(decoder);
    const uint8_t* in = packed + 1;
    std::size_t inLeft = packedLength - 1;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    std::size_t step = kFirstProgressStep;
    while (decoder->dicPos < rawLength) {
        const std::size_t limit = std::min(rawLength, decoder->dicPos + step);
        step = std::min(step * 2, kProgressStep);
        SizeT consumed = inLeft;
        const std::size_t before = decoder->dicPos;
        if (LzmaDec_DecodeToDic(decoder, limit, in, &consumed,
                                limit == rawLength ? LZMA_FINISH_END : LZMA_FINISH_ANY,
                                &status) != SZ_OK) {
            return Status::corrupt;
        }
        in += consumed;
        inLeft -= consumed;
        if (decoder->dicPos == before) {
            return Status::corrupt; // the packed bytes ended early
        }
        if (progress != nullptr) {
            progress->unpacked(decoder->dicPos);
        }
    }
    if (inLeft != 0 || status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) {
        return Status::corrupt;
    }
    return Status::ok;
}

// Copies a section of machine code out of the LZMA decoder's dictionary as
// it is unpacked, undoing the branch filter on the way: the dictionary must
// keep the filtered bytes, which later matches copy.
class UnfilteredCopy : public UnpackProgress {
public:
    UnfilteredCopy(const uint8_t* dictionary, uint8_t* raw, UnpackProgress* next)
        : dictionary_(dictionary), raw_(raw), next_(next) {}

    void unpacked(std::size_t bytes) override {
        std::memcpy(raw_ + copied_, dictionary_ + copied_, bytes - copied_);
        copied_ = bytes;
        scanned_ = BranchesToRelativeFrom(raw_, scanned_, copied_);
        if (next_ != nullptr) {
            next_->unpacked(scanned_);
        }
    }

private:
    const uint8_t* dictionary_;
    uint8_t* raw_;
    UnpackProgress* next_;
    std::size_t copied_ = 0;
    std::size_t scanned_ = 0;
};

} // namespace

Status UnpackSection(const uint8_t* packed, std::size_t packedLength, uint8_t* raw,
                     std::size_t rawLength, UnpackProgress* progress, uint8_t* dictionary) {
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
        return UnpackLzma(packed + 1, packedLength - 1, raw, rawLength, progress);
    case format::kLzmaBranches:
        if (dictionary != nullptr) {
            UnfilteredCopy copy(dictionary, raw, progress);
            return UnpackLzma(packed + 1, packedLength - 1, dictionary, rawLength, &copy);
        }
        // Undone in place, the filter's inverse runs over the whole section,
        // so nothing of it is final before the end.
        if (Status status = UnpackLzma(packed + 1, packedLength - 1, raw, rawLength, nullptr);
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
