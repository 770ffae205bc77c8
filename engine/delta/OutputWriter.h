#pragma once
// The decoder's output buffer, written to the sink on a thread of its own
// while the decoder fills the next ones of a small ring: the sink's writes
// (and what a sink does beside them, such as digesting) then cost the
// decoder nothing but a wait when they are the slower, and a writer that is
// the slower never waits for the decoder to hand it a buffer. A small new
// version is written on the decoder's thread: a thread would cost more than
// it saves, most of all under Wine, where starting one takes about a
// millisecond. Every call to the sink is made from one thread at a time, in
// order; a failed write is reported by the next hand-over or by finish().
#include "engine/delta/Delta.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace delta {

class OutputWriter {
public:
    // Writes on a thread of its own only when `threaded`.
    OutputWriter(Sink& sink, std::size_t capacity, bool threaded);
    // Waits for the writes in flight.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // The buffer being filled, of capacity() bytes.
    uint8_t* buffer() { return buffers_[filling_].get(); }
    std::size_t capacity() const { return capacity_; }

    // Hands the first `length` bytes of the buffer to the sink; buffer() may
    // then be another. Throws DecodeFailure when a write failed.
    void write(std::size_t length);
    // Writes the first `length` bytes of the buffer and waits until
    // everything is written; throws DecodeFailure when a write failed.
    void finish(std::size_t length);

private:
    static constexpr std::size_t kRing = 4;

    bool startThread();
    void writeHere(std::size_t length);
    // Waits until at most `inFlight` buffers are handed over and not yet
    // written; throws the failure of a write.
    void waitUntil(std::size_t inFlight);
    void run();

    Sink& sink_;
    std::size_t capacity_;
    std::array<std::unique_ptr<uint8_t[]>, kRing> buffers_;
    std::size_t filling_ = 0;
    bool noThread_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Buffers handed over, oldest first from `next_`, and their lengths.
    std::array<std::size_t, kRing> lengths_{};
    std::size_t next_ = 0;
    std::size_t queued_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace delta
