#include "engine/delta/Sections.h"

#include "engine/delta/BranchFilter.h"
#include "engine/delta/DecodeFailure.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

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
    // Construct clears the table pointer, so the destructor may run even when allocating the table
    // failed. Copies are deleted because two of them would free the same table.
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

// One part of a section cut in parts, where it lies in the packed and the
// unpacked section.
struct Part {
    const uint8_t* packed = nullptr;
    std::size_t packedLength = 0;
    std::size_t offset = 0;
    std::size_t rawLength = 0;
    Status status = Status::ok;
};

// Finds the parts of a section of `rawLength` bytes in its packed form
// (after the method byte); throws DecodeFailure unless they are as the
// format says.
void FindPartsOrThrow(const uint8_t* packed, std::size_t packedLength, std::size_t rawLength,
                      std::array<Part, format::kMaxParts>& parts, std::size_t& count) {
    const uint8_t* at = packed;
    const uint8_t* const end = packed + packedLength;
    auto varint = [&] {
        return ReadVarint([&] {
            if (at == end) {
                Corrupt();
            }
            return *at++;
        });
    };
    const uint64_t partCount = varint();
    if (partCount < 2 || partCount > format::kMaxParts) {
        Corrupt();
    }
    count = static_cast<std::size_t>(partCount);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint64_t raw = varint();
        const uint64_t packedPart = varint();
        if (raw == 0 || raw > rawLength - offset || packedPart == 0 ||
            packedPart > format::PackedLimit(static_cast<std::size_t>(raw))) {
            Corrupt();
        }
        parts[i].offset = offset;
        parts[i].rawLength = static_cast<std::size_t>(raw);
        parts[i].packedLength = static_cast<std::size_t>(packedPart);
        offset += parts[i].rawLength;
    }
    if (offset != rawLength) {
        Corrupt();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].packedLength > static_cast<std::size_t>(end - at) || at[0] == format::kParts) {
            Corrupt();
        }
        parts[i].packed = at;
        at += parts[i].packedLength;
    }
    if (at != end) {
        Corrupt();
    }
}

// A section cut in parts: the parts after the first are unpacked on threads
// of their own, the first here, told to `progress` as it goes; each later
// part is told whole once those before it are.
Status UnpackParts(const uint8_t* packed, std::size_t packedLength, uint8_t* raw,
                   std::size_t rawLength, UnpackProgress* progress, uint8_t* dictionary) {
    std::array<Part, format::kMaxParts> parts;
    std::size_t count = 0;
    try {
        FindPartsOrThrow(packed, packedLength, rawLength, parts, count);
    } catch (const DecodeFailure& failure) {
        return failure.status;
    }
    auto unpack = [raw, dictionary](Part& part, UnpackProgress* partProgress) {
        part.status =
            UnpackSection(part.packed, part.packedLength, raw + part.offset, part.rawLength,
                          partProgress, dictionary != nullptr ? dictionary + part.offset : nullptr);
    };
    std::array<std::thread, format::kMaxParts> threads;
    for (std::size_t i = 1; i < count; ++i) {
        try {
            threads[i] = std::thread([&unpack, &part = parts[i]] { unpack(part, nullptr); });
        } catch (const std::exception&) {
            // No thread to be had: unpacked here, after the first.
        }
    }
    unpack(parts[0], progress);
    Status status = parts[0].status;
    for (std::size_t i = 1; i < count; ++i) {
        if (threads[i].joinable()) {
            threads[i].join();
        } else if (status == Status::ok) {
            unpack(parts[i], nullptr);
        }
        if (status == Status::ok) {
            status = parts[i].status;
            if (status == Status::ok && progress != nullptr) {
                progress->unpacked(parts[i].offset + parts[i].rawLength);
            }
        }
    }
    return status;
}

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
    case format::kParts:
        return UnpackParts(packed + 1, packedLength - 1, raw, rawLength, progress, dictionary);
    default:
        return Status::corrupt;
    }
}

} // namespace delta
