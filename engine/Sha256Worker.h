#pragma once
// SHA-256 on a thread of its own, so that digesting a file overlaps with
// reading, decoding and writing it: update() copies the bytes into one of a
// few buffers and returns while the worker digests the ones before. Input
// that fits one buffer is digested in the caller, as is everything when the
// system would not start a thread.
#include "engine/Sha256.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class Sha256Worker {
public:
    Sha256Worker() = default;
    ~Sha256Worker();
    Sha256Worker(const Sha256Worker&) = delete;
    Sha256Worker& operator=(const Sha256Worker&) = delete;

    void update(const void* data, std::size_t length);
    // The digest of everything fed so far, once the worker has caught up; the
    // object starts afresh afterwards.
    Digest finish();

private:
    static constexpr std::size_t kBuffers = 4;
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes{new uint8_t[kBufferBytes]};
        std::size_t length = 0;
    };

    void submitFilling();
    void run();

    Sha256 sha_;
    std::vector<Buffer> buffers_{kBuffers};
    std::size_t filling_ = 0; // the buffer update() fills
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;    // the next buffer the worker digests
    std::size_t waiting_ = 0; // buffers handed over and not digested yet
    bool stopping_ = false;
    bool noThread_ = false; // the system would not start one
    std::thread thread_;
};

} // namespace engine
