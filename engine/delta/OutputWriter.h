#pragma once
// The decoder's output buffer, written to the sink on a thread of its own
// while the decoder fills a second one: the sink's writes (and what a sink
// does beside them, such as digesting) then cost the decoder nothing but a
// wait when they are the slower. A small new version is written on the
// decoder's thread: a thread would cost more than it saves, most of all
// under Wine, where starting one takes about a millisecond. Every call to the
// sink is made from one thread at a time, in order; a failed write is
// reported by the next hand-over or by finish().
#include "engine/delta/Delta.h"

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
    // Waits for the write in flight.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // The buffer being filled, of capacity() bytes.
    uint8_t* buffer() { return filling_; }
    std::size_t capacity() const { return capacity_; }

    // Hands the first `length` bytes of the buffer to the sink; buffer() may
    // then be another. Throws DecodeFailure when a write failed.
    void write(std::size_t length);
    // Writes the first `length` bytes of the buffer and waits until
    // everything is written; throws DecodeFailure when a write failed.
    void finish(std::size_t length);

private:
    bool startThread();
    void waitForWrite();
    void run();

    Sink& sink_;
    std::size_t capacity_;
    std::unique_ptr<uint8_t[]> first_;
    std::unique_ptr<uint8_t[]> second_;
    uint8_t* filling_;
    bool noThread_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* pending_ = nullptr;
    std::size_t pendingLength_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace delta
