#include "engine/delta/OutputWriter.h"

#include "engine/delta/DecodeFailure.h"

#include <exception>
#include <new>

namespace delta {

OutputWriter::OutputWriter(Sink& sink, std::size_t capacity, bool threaded)
    : sink_(sink), capacity_(capacity), noThread_(!threaded) {
    buffers_[0].reset(new uint8_t[capacity]);
}

// run() returns only once the queue is empty, so buffers already handed over are still dealt with
// before the join.
OutputWriter::~OutputWriter() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void OutputWriter::write(std::size_t length) {
    if (length == 0) {
        return;
    }
    if (!thread_.joinable() && (noThread_ || !startThread())) {
        writeHere(length);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {
            throw DecodeFailure{Status::writeFailed};
        }
        lengths_[filling_] = length;
        ++queued_;
    }
    changed_.notify_all();
    filling_ = (filling_ + 1) % kRing;
    // The next buffer is free once the writer is past it.
    waitUntil(kRing - 1);
}

void OutputWriter::finish(std::size_t length) {
    if (thread_.joinable()) {
        // With a length of 0 this returns at once, and the wait below still reports an earlier
        // failure.
        write(length);
        waitUntil(0);
    } else if (length > 0) {
        writeHere(length);
    }
}

void OutputWriter::writeHere(std::size_t length) {
    if (!sink_.write(buffer(), length)) {
        throw DecodeFailure{Status::writeFailed};
    }
}

// False, with nothing changed, when there is no memory or no thread to be had.
bool OutputWriter::startThread() {
    try {
        for (std::size_t i = 1; i < kRing; ++i) {
            buffers_[i].reset(new uint8_t[capacity_]);
        }
        thread_ = std::thread([this] { run(); });
        return true;
    } catch (const std::exception&) {
        // No memory for the buffers, or no thread to be had.
    }
    for (std::size_t i = 1; i < kRing; ++i) {
        buffers_[i].reset();
    }
    noThread_ = true;
    return false;
}

void OutputWriter::waitUntil(std::size_t inFlight) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queued_ <= inFlight || failed_; });
    if (failed_) {
        throw DecodeFailure{Status::writeFailed};
    }
}

// Writes the buffers in the order they were handed over; after a failure,
// drops the rest unwritten.
void OutputWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || queued_ > 0; });
        if (queued_ == 0) {
            return;
        }
        const uint8_t* data = buffers_[next_].get();
        const std::size_t length = lengths_[next_];
        bool written = false;
        if (!failed_) {
            // The sink runs without the lock, so the decoder can queue more meanwhile. This buffer
            // still counts in queued_, which keeps it from being refilled until the write is over.
            lock.unlock();
            written = sink_.write(data, length);
            lock.lock();
        }
        failed_ = failed_ || !written;
        next_ = (next_ + 1) % kRing;
        --queued_;
        changed_.notify_all();
    }
}

} // namespace delta
