#pragma once
// How much of each version the encoder holds in memory at a time. Encode uses
// limits that suit the process (smaller in a 32-bit one); tests use tiny ones
// to exercise the paths that large files take.
#include "engine/delta/Delta.h"

namespace delta {

struct EncodeLimits {
    // Bytes of the new version matched at a time.
    std::size_t newSegment;
    // Bytes of the old version searched for each segment: the whole old
    // version when it fits, else a window around the segment's position.
    std::size_t oldWindow;
    // Cap on the slots of the index of the old window (a power of two); the
    // index samples the window at a stride that grows to respect it.
    std::size_t maxIndexSlots;
    // Smallest stride between sampled positions of the old window.
    std::size_t minIndexStride;
    // Raw bytes of a section after which a chunk is closed (at most the
    // format's limit; literal bytes take four times as many within it).
    std::size_t sectionBytes;
    // Threads that match pieces of a segment at once.
    std::size_t threads;
    // Bytes of a piece, each matched alone. Smaller pieces start more often
    // from a wrong alignment (512 KiB ones made rebuilt code 40 % larger).
    std::size_t pieceBytes;
    // Closed chunks whose sections are packed at once, each section on a
    // thread of its own.
    std::size_t chunksInFlight;
    // Versions of at most this many bytes each (and within newSegment and
    // oldWindow) are matched twice, with narrow and with wide approximate
    // matching, from one index and on the same threads, and both packed; the
    // smaller stream is written.
    std::size_t bothShiftsUpTo = 0;

    static EncodeLimits ForThisProcess();
};

Status EncodeWithLimits(Source& oldVersion, Source& newVersion, Sink& delta,
                        const Progress& progress, const EncodeLimits& limits);

} // namespace delta
