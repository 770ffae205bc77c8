#include "engine/MadeVersionChecks.h"

#include <new>

namespace engine {

MadeVersionChecks::~MadeVersionChecks() {
    waitForAll();
}

void MadeVersionChecks::add(const PatchEntry* entry, std::vector<uint8_t> bytes) {
    Check* check = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        check = &checks_.emplace_back();
        check->entry = entry;
        check->bytes = std::move(bytes);
    }
    try {
        pool_.run([this, check] { run(*check); });
    } catch (const std::bad_alloc&) {
        // No room for the job: the check runs here.
        run(*check);
    }
}

void MadeVersionChecks::run(Check& check) {
    const bool right =
        check.bytes.size() == check.entry->newSize &&
        DigestOfBytes(check.bytes.data(), check.bytes.size()) == check.entry->newDigest;
    std::vector<uint8_t>().swap(check.bytes);
    // Told under the lock: the waiter may destroy this object as soon as it
    // sees the last check done.
    const std::lock_guard<std::mutex> lock(mutex_);
    check.right = right;
    check.done = true;
    done_.notify_all();
}

void MadeVersionChecks::waitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] {
        for (const Check& check : checks_) {
            if (!check.done)
                return false;
        }
        return true;
    });
}

const PatchEntry* MadeVersionChecks::firstWrong() {
    waitForAll();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Check& check : checks_) {
        if (!check.right)
            return check.entry;
    }
    return nullptr;
}

} // namespace engine
