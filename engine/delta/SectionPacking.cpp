#include "engine/delta/Sections.h"

#include "engine/delta/BranchFilter.h"
#include "engine/delta/Workers.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <LzmaEnc.h>

namespace delta {

namespace {

void* Allocate(void*, std::size_t size) {
    return std::malloc(size);
}
void Release(void*, void* address) {
    std::free(address);
}
ISzAlloc allocator{Allocate, Release};

struct Literals {
    int lc, lp, pb;
};

constexpr Literals kRecordLiterals{3, 0, 0};

// Literal context per section, measured on rebuilt executables and on text
// (lc 2 for the varint sections, none for the rest, against lc 3
// everywhere: 1-2 % smaller; lc 1 for the varints against 2: 0.1-0.6 %
// smaller still): a varint's byte depends on whether the byte before it
// continued a varint, which the top bit alone tells; the difference bytes
// and the literal bytes of code depend mostly on the match history, not
// their neighbours; literal text does depend on them.
Literals LiteralsFor(format::Section section, const uint8_t* raw, std::size_t length) {
    switch (section) {
    case format::control:
    case format::runs:
        return {1, 0, 0};
    case format::text:
        return {3, 0, 0};
    case format::extra:
        if (LooksLikeText(raw, length)) {
            return {3, 0, 0};
        }
        break;
    case format::bytes:
        break;
    }
    return {0, 0, 0};
}

// Appends `method`, the properties and the LZMA-coded `raw` to `out` when
// that is smaller than storing. False when it is not or memory runs out
// (`outOfMemory` says which); `out` is then as before.
bool AppendLzma(uint8_t method, const Literals& literals, const uint8_t* raw, std::size_t rawLength,
                std::vector<uint8_t>& out, bool& outOfMemory) {
    const std::size_t start = out.size();
    // Method and properties, then fewer bytes than storing takes.
    out.resize(start + 2 + rawLength);
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.level = 9;
    properties.dictSize =
        static_cast<UInt32>(std::max<std::size_t>(rawLength, format::kMinLzmaDictionary));
    properties.reduceSize = static_cast<UInt32>(rawLength);
    properties.lc = literals.lc;
    properties.lp = literals.lp;
    properties.pb = literals.pb;
    // Longer matches cost twice the time for 1-2 % of the size.
    properties.fb = 64;
    properties.numThreads = 1;
    Byte encoded[LZMA_PROPS_SIZE];
    SizeT encodedSize = sizeof encoded;
    SizeT packedLength = rawLength;
    const SRes result =
        LzmaEncode(out.data() + start + 2, &packedLength, raw, rawLength, &properties, encoded,
                   &encodedSize, 0, nullptr, &allocator, &allocator);
    outOfMemory = result == SZ_ERROR_MEM;
    if (result != SZ_OK || packedLength + 1 >= rawLength) {
        out.resize(start);
        return false;
    }
    out[start] = method;
    out[start + 1] = encoded[0];
    out.resize(start + 2 + packedLength);
    return true;
}

// One of the other packings of a section, made on another thread.
struct Packing {
    bool packed = false;
    bool outOfMemory = false;
    std::vector<uint8_t> bytes;
};

} // namespace

bool LooksLikeText(const uint8_t* raw, std::size_t length) {
    const std::size_t printable = static_cast<std::size_t>(std::count_if(
        raw, raw + length, [](uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\n'; }));
    return printable * 2 > length;
}

namespace {

// Appends the packed form of `raw`, not cut in parts.
bool PackWhole(format::Section section, const uint8_t* raw, std::size_t rawLength,
               std::vector<uint8_t>& out) {
    const std::size_t start = out.size();
    const Literals literals = LiteralsFor(section, raw, rawLength);
    // Literal bytes that are not text are mostly new machine code: the branch
    // filter may pack them smaller. Or they are binary records, whose bytes
    // depend on the ones before them after all (2 % smaller with lc 3 for
    // the inserted records of a synthetic pair). Both are packed beside the
    // plain bytes, not after them: a section of literals takes the longest
    // to pack, and the stream waits for its last one.
    Packing branches, records;
    std::optional<Background> filtering, recording;
    if (section == format::extra && literals.lc == 0) {
        filtering.emplace([&] {
            std::vector<uint8_t> absolute(raw, raw + rawLength);
            BranchesToAbsolute(absolute.data(), rawLength);
            branches.packed = AppendLzma(format::kLzmaBranches, literals, absolute.data(),
                                         rawLength, branches.bytes, branches.outOfMemory);
        });
        recording.emplace([&] {
            records.packed = AppendLzma(format::kLzma, kRecordLiterals, raw, rawLength,
                                        records.bytes, records.outOfMemory);
        });
    }
    bool outOfMemory = false;
    bool packed = AppendLzma(format::kLzma, literals, raw, rawLength, out, outOfMemory);
    // Keeps `other` in place of what `out` holds when it is smaller.
    auto keepSmaller = [&](const Packing& other) {
        outOfMemory = outOfMemory || other.outOfMemory;
        if (other.packed && (!packed || other.bytes.size() < out.size() - start)) {
            out.resize(start);
            out.insert(out.end(), other.bytes.begin(), other.bytes.end());
            packed = true;
        }
    };
    for (auto [work, packing] : {std::pair{&filtering, &branches}, {&recording, &records}}) {
        if (*work) {
            (*work)->wait();
            keepSmaller(*packing);
        }
    }
    if (outOfMemory) {
        out.resize(start);
        return false;
    }
    if (packed) {
        return true;
    }
    // Incompressible: stored.
    out.push_back(format::kStored);
    out.insert(out.end(), raw, raw + rawLength);
    return true;
}

// LZMA decodes 11-16 MB of packed bytes a second here: a section cut in
// parts of about this many packed bytes is unpacked in a third of a
// millisecond or so, its parts side by side. Curl's library, one chunk
// whose largest sections pack to 13 and 11 kB (three parts and two), decodes
// in 2.65 ms instead of 3.06 (hpatchz: 2.71), its delta 828 bytes (2.7 %)
// larger; in parts of 5 KiB, 2.74 ms.
constexpr std::size_t kPartPackedBytes = std::size_t{4} << 10;
// A section whose parts pack larger than this share of it whole more holds
// matches far apart, and stays whole: curl's parts cost 3.5 %, the
// synthetic 128 MiB pair's inserted records (one chunk of 157 kB) 11 %.
constexpr std::size_t kPartsCostShare = 25; // 4 %

// Appends `raw` cut in `count` parts of about the same size, each packed on
// a thread of its own. False when memory runs out.
bool PackParts(format::Section section, const uint8_t* raw, std::size_t rawLength,
               std::size_t count, std::vector<uint8_t>& out) {
    std::array<std::vector<uint8_t>, format::kMaxParts> parts;
    std::array<bool, format::kMaxParts> packed{};
    std::array<std::size_t, format::kMaxParts> lengths{};
    std::vector<Background> packing;
    packing.reserve(count);
    for (std::size_t i = 0, offset = 0; i < count; ++i) {
        lengths[i] = i + 1 < count ? rawLength / count : rawLength - offset;
        const uint8_t* part = raw + offset;
        packing.emplace_back(
            [&, i, part] { packed[i] = PackWhole(section, part, lengths[i], parts[i]); });
        offset += lengths[i];
    }
    for (Background& work : packing) {
        work.wait();
    }
    if (!std::all_of(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(count),
                     [](bool ok) { return ok; })) {
        return false;
    }
    out.push_back(format::kParts);
    format::PutVarint(out, count);
    for (std::size_t i = 0; i < count; ++i) {
        format::PutVarint(out, lengths[i]);
        format::PutVarint(out, parts[i].size());
    }
    for (std::size_t i = 0; i < count; ++i) {
        out.insert(out.end(), parts[i].begin(), parts[i].end());
    }
    return true;
}

} // namespace

bool PackSection(format::Section section, const uint8_t* raw, std::size_t rawLength,
                 std::vector<uint8_t>& out, bool mayCut) {
    const std::size_t start = out.size();
    if (!PackWhole(section, raw, rawLength, out)) {
        return false;
    }
    const std::size_t count = std::min(format::kMaxParts, (out.size() - start) / kPartPackedBytes);
    // A stored section is copied, not unpacked: nothing to do side by side.
    if (!mayCut || count < 2 || out[start] == format::kStored) {
        return true;
    }
    std::vector<uint8_t> cut;
    if (!PackParts(section, raw, rawLength, count, cut)) {
        return false;
    }
    const std::size_t whole = out.size() - start;
    if (cut.size() <= whole + whole / kPartsCostShare &&
        cut.size() <= format::PackedLimit(rawLength)) {
        out.resize(start);
        out.insert(out.end(), cut.begin(), cut.end());
    }
    return true;
}

} // namespace delta
