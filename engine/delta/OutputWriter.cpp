#include "engine/delta/OutputWriter.h"

#include "engine/delta/DecodeFailure.h"

#include <new>
#include <system_error>

namespace delta {

OutputWriter::OutputWriter(Sink& sink, std::size_t capacity, bool threaded)
    : sink_(sink), capacity_(capacity), first_(new uint8_t[capacity]), filling_(first_.get()),
      noThread_(!threaded) {}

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
        if (!sink_.write(filling_, length)) {
            throw DecodeFailure{Status::writeFailed};
        }
        return;
    }
    waitForWrite();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_ = filling_;
        pendingLength_ = length;
    }
    changed_.notify_all();
    filling_ = filling_ == first_.get() ? second_.get() : first_.get();
}

void OutputWriter::finish(std::size_t length) {
    if (thread_.joinable()) {
        write(length);
        waitForWrite();
    } else if (length > 0 && !sink_.write(filling_, length)) {
        throw DecodeFailure{Status::writeFailed};
    }
}

// False, with nothing changed, when there is no memory or no thread to be had.
bool OutputWriter::startThread() {
    try {
        second_.reset(new uint8_t[capacity_]);
        thread_ = std::thread([this] { run(); });
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    second_.reset();
    noThread_ = true;
    return false;
}

// Waits until the write handed over last is done; throws its failure.
void OutputWriter::waitForWrite() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr; });
    if (failed_) {
        throw DecodeFailure{Status::writeFailed};
    }
}

void OutputWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || pending_ != nullptr; });
        if (pending_ == nullptr) {
            return;
        }
        const uint8_t* data = pending_;
        const std::size_t length = pendingLength_;
        lock.unlock();
        const bool written = sink_.write(data, length);
        lock.lock();
        failed_ = failed_ || !written;
        pending_ = nullptr;
        changed_.notify_all();
    }
}

} // namespace delta
