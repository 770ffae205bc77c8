#include "engine/DeferredDigests.h"

#include <exception>
#include <new>

namespace engine {

DeferredDigests::~DeferredDigests() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable())
        thread_.join();
}

void DeferredDigests::add(const PatchEntry* entry, std::unique_ptr<File> file, uint64_t size,
                          const Digest& expected) {
    Check& added = checks_.emplace_back();
    added.entry = entry;
    added.file = std::move(file);
    added.size = size;
    added.expected = expected;
}

void DeferredDigests::start() {
    if (checks_.empty())
        return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
        // Each file is then digested when its verdict is asked for.
    }
}

bool DeferredDigests::deferred(const PatchEntry* entry) {
    return find(entry) != nullptr;
}

DeferredDigests::Check* DeferredDigests::find(const PatchEntry* entry) {
    for (Check& check : checks_) {
        if (check.entry == entry)
            return &check;
    }
    return nullptr;
}

DeferredDigests::Verdict DeferredDigests::await(const PatchEntry* entry) {
    Check* found = find(entry);
    if (found == nullptr)
        return {};
    if (!thread_.joinable() && !found->done)
        check(*found);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [found] { return found->done; });
    return found->verdict;
}

void DeferredDigests::check(Check& check) {
    Verdict verdict;
    Digest digest{};
    try {
        verdict.error = DigestFile(*check.file, check.size, pool_, digest);
    } catch (const std::bad_alloc&) {
        verdict.outOfMemory = true;
    }
    verdict.matches =
        verdict.error == FsError::none && !verdict.outOfMemory && digest == check.expected;
    check.file.reset();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        check.verdict = verdict;
        check.done = true;
    }
    done_.notify_all();
}

void DeferredDigests::run() {
    for (Check& next : checks_) {
        {
            // A run that ends early needs no more verdicts.
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        check(next);
    }
}

} // namespace engine
